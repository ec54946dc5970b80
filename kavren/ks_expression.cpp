// The expression evaluator: a precedence-climbing reader over the code
// nodes of a script, with the type readers that declarations and new share.
#include "kavren/ks_messages.h"
#include "kavren/ks_text_join.h"
#include "kavren/ks_array.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_held.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_script.h"
#include "kavren/ks_sorted_search.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;

namespace {

using Op = KSCodeOperator;

bool IsOperator(KSCode* code, int32_t op) {
  return code && code->GetKind() == KSCode::kOperator && static_cast<KSCodeOperator*>(code)->GetCode() == op;
}

KSParenthesis* AsGroup(KSCode* code, int32_t bracket) {
  if (!code || code->GetKind() != KSCode::kGroup) return nullptr;
  auto* group = static_cast<KSParenthesis*>(code);
  return group->GetBracket() == bracket ? group : nullptr;
}

// Whether the value is a shared holder or a holder whose target is a
// holder (which may be shared): only its own thread re-points a holder
// that is neither, so its target can be read without the lock.
bool ReachesSharedHolder(KSObject* value) {
  auto* holder = ks_cast<KSReference>(value);
  if (!holder) return false;
  if (holder->IsShared()) return true;
  KSObject* target = holder->GetTarget();
  return target && (target->GetKind() == kKindReference || target->GetKind() == kKindPointer);
}

KSClass* AsClass(KSObject* value) {
  KSObject* object = value ? value->GetObject() : nullptr;
  return object && object->GetKind() == kKindClass ? static_cast<KSClass*>(object) : nullptr;
}

// The type keywords boolean to double map onto the primitive class slots.
KSBuiltinClass PrimitiveSlot(int32_t control) {
  return static_cast<KSBuiltinClass>(kBuiltinPrimitiveBoolean + (control - KSCodeControl::kBoolean));
}

// The dimensions of an array class (0 for any other class).
int32_t ArrayDimensions(KSClass* cls) {
  int32_t n = 0;
  for (auto* array = ks_cast<KSGenericArrayClass>(cls); array && array->GetElementClass();
       array = ks_cast<KSGenericArrayClass>(array->GetElementClass())) {
    ++n;
  }
  return n;
}

// The generic classes a class is made of (arrays and hash maps, at any
// level), and how many of them are hash maps.
struct GenericNesting {
  int32_t levels = 0;
  int32_t hashMaps = 0;
};
GenericNesting NestingOf(KSClass* cls) {
  GenericNesting n;
  while (cls) {
    if (auto* array = ks_cast<KSGenericArrayClass>(cls)) {
      cls = array->GetElementClass();
    } else if (auto* map = ks_cast<KSGenericHashMapClass>(cls)) {
      cls = map->GetValueClass();
      ++n.hashMaps;
    } else {
      break;
    }
    ++n.levels;
  }
  return n;
}

bool IsTypeKeyword(int32_t control) { return control >= KSCodeControl::kBoolean && control <= KSCodeControl::kDouble; }

// Collects the first message of a parse, for the exception raised after.
class FirstMessage : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t* message) override {
    if (text.IsEmpty() && message) text = message;
  }
  SString text;
};

}  // namespace

// ---------------------------------------------------------------------------
// Execute

KSObject* KSContext::Execute(KSCodeStream& stream, int32_t minimum) {
  DepthGuard guard(this, m_nExpressionDepth, kMaxExpressionNesting, kMessageExpressionNesting);
  if (guard.IsRefused()) return nullptr;
  ReplaceMethodOwner(nullptr);
  KSObject* value = ReadTerm(stream);
  if (!value) {
    if (!m_pException) value = NewPointer(nullptr, nullptr);
    if (!value) return nullptr;
  }
  for (;;) {
    if (m_pException) {
      ReleaseObject(value);
      return nullptr;
    }
    bool done = false;
    value = ApplyPostfix(stream, value, minimum, done);
    if (done) return value;
    if (!value) {
      if (m_pException) return nullptr;
      value = NewPointer(nullptr, nullptr);
      if (!value) return nullptr;
    }
  }
}

namespace {

// A value whose copy is a plain copy of a number: an Integer or Number, or
// a pointer to one (the copy Duplicate makes for a postfix step).
bool IsPlainNumberHolder(KSObject* value) {
  const ZSLRuntimeClass* kind = value ? value->GetRuntimeClass() : nullptr;
  if (kind != &KSPointer::m_RuntimeClass && kind != &KSInteger::m_RuntimeClass && kind != &KSNumber::m_RuntimeClass)
    return false;
  KSObject* target = value->GetObject();
  const ZSLRuntimeClass* targetKind = target ? target->GetRuntimeClass() : nullptr;
  return targetKind == &KSInteger::m_RuntimeClass || targetKind == &KSNumber::m_RuntimeClass;
}

}  // namespace

KSObject* KSContext::ExecuteForEffect(KSCodeStream& stream) {
  KSCode* first = stream.PeekCode(0);
  KSCode* second = first && first->GetKind() == KSCode::kSymbol ? stream.PeekCode(1) : nullptr;
  auto* step = second && second->GetKind() == KSCode::kOperator ? static_cast<KSCodeOperator*>(second) : nullptr;
  const bool postfix = step && (step->GetOperatorInfo().flags & Op::kPostfix) && step->GetOperatorInfo().postfix != 0;
  KSCode* after = postfix ? stream.PeekCode(2) : nullptr;
  if (!postfix || (after && !(after->GetKind() == KSCode::kOperator &&
                              static_cast<KSCodeOperator*>(after)->GetCode() == Op::kSemicolon)))
    return Execute(stream, 0);
  // The steps of Execute and ApplyPostfix for "name++", without the copy
  // of the old value where making it has no effect of its own.
  DepthGuard guard(this, m_nExpressionDepth, kMaxExpressionNesting, kMessageExpressionNesting);
  if (guard.IsRefused()) return nullptr;
  ReplaceMethodOwner(nullptr);
  KSObject* value = ReadTerm(stream);
  if (!value) {
    if (!m_pException) value = NewPointer(nullptr, nullptr);
    if (!value) return nullptr;
  }
  if (!m_pException && IsPlainNumberHolder(value)) {
    stream.NextCodeAt(0);
    KSObject* changed = ApplyPrefixOperator(value, step->GetCode());
    if (m_pException) {
      ReleaseObject(changed);
      return nullptr;
    }
    return changed;
  }
  for (;;) {
    if (m_pException) {
      ReleaseObject(value);
      return nullptr;
    }
    bool done = false;
    value = ApplyPostfix(stream, value, 0, done);
    if (done) return value;
    if (!value) {
      if (m_pException) return nullptr;
      value = NewPointer(nullptr, nullptr);
      if (!value) return nullptr;
    }
  }
}

KSObject* KSContext::ReadTerm(KSCodeStream& stream) {
  KSCode* code = stream.PeekCode(0);
  if (!code) {
    ThrowException(kMessageEndOfStatement);
    return nullptr;
  }
  stream.NextCodeAt(0);
  SetCodePosition(stream.GetOwner(), code->GetPosition());
  switch (code->GetKind()) {
    case KSCode::kLiteral: {
      KSObject* literal = static_cast<KSCodeLiteral*>(code)->GetValue();
      return literal ? literal->Clone(this) : NewPointer(nullptr, nullptr);
    }
    case KSCode::kControl: {
      const int32_t control = static_cast<KSCodeControl*>(code)->GetCode();
      if (control == KSCodeControl::kFunction) return EvaluateFunctionLiteral(stream);
      if (control == KSCodeControl::kThis) {
        if (!m_pCurrentThis) {
          ThrowException(kMessageNoThis);
          return nullptr;
        }
        return KSObject::AddRef(m_pCurrentThis);
      }
      if (control == KSCodeControl::kSuper) {
        if (!m_pCurrentThis) {
          ThrowException(kMessageNoThis);
          return nullptr;
        }
        KSClass* base = m_pMethodClass ? m_pMethodClass->GetBaseClass() : nullptr;
        if (!base) {
          ThrowException(kMessageNoSuper);
          return nullptr;
        }
        if (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound)) {
          KSObject* constructor = base->GetConstructor();
          if (!constructor) {
            ThrowException(kMessageNoSuperConstructor);
            return nullptr;
          }
          KSObject* arguments = EvaluateArguments(group);
          if (!arguments) return nullptr;
          ReplaceMethodOwner(KSObject::AddRef(m_pCurrentThis));
          KSObject* result = CallValue(KSObject::AddRef(constructor), arguments);
          return result;
        }
        if (!stream.NextOperator(Op::kMember)) {
          ThrowException(kMessageNoSuperMember);
          return nullptr;
        }
        KSCodeSymbol* name = stream.NextSymbol();
        if (!name) {
          ThrowException(kMessageNoSuperMember);
          return nullptr;
        }
        const char16_t* text = name->GetName().GetString() ? name->GetName().GetString() : u"";
        if (KSObject* member = base->GetMember(this, text)) {
          ReplaceMethodOwner(KSObject::AddRef(base));
          return member;
        }
        if (KSObject* method = base->GetMethod(text)) {
          ReplaceMethodOwner(KSObject::AddRef(m_pCurrentThis));
          return method;
        }
        ThrowException(Joined(text, kMessageMemberNotFound).GetString());
        return nullptr;
      }
      if (IsTypeKeyword(control)) {
        KSClass* cls = GetBuiltinClass(PrimitiveSlot(control));
        if (!cls) {
          ThrowException(Joined(KSCodeControl::GetControlName(control), kMessageUndefinedPrimitiveType).GetString());
          return nullptr;
        }
        return KSObject::AddRef(cls);
      }
      ThrowException(kMessageBadKeyword);
      return nullptr;
    }
    case KSCode::kOperator: {
      auto* op = static_cast<KSCodeOperator*>(code);
      const KSCodeOperator::Info& info = op->GetOperatorInfo();
      if (!(info.flags & Op::kPrefix)) {
        ThrowException(Joined(op->GetOperatorText(), kMessageOperatorNeedsLeft).GetString());
        return nullptr;
      }
      if (op->GetCode() == Op::kNew) return EvaluateNew(stream);
      KSObject* operand = Execute(stream, info.prefix);
      if (!operand) return nullptr;
      return ApplyPrefixOperator(operand, op->GetCode());
    }
    case KSCode::kGroup: {
      auto* group = static_cast<KSParenthesis*>(code);
      if (group->GetBracket() == KSParenthesis::kSquare) return EvaluateArrayLiteral(group);
      if (group->GetBracket() == KSParenthesis::kCurly) return EvaluateHashLiteral(group);
      KSCodeStream inner(group, 0, -1);
      Held value(this, Execute(inner, 0));
      if (!value) return nullptr;
      KSClass* cls = AsClass(value.Get());
      if (!cls) return value.Take();
      // A parenthesised class is a cast of the operand that follows.
      Held operand(this, Execute(stream, 15));
      if (!operand) return nullptr;
      KSObject* result = cls->CastValue(this, operand.Get(), 1);
      if (!result && !m_pException) {
        SString message(operand->GetTypeName());
        message += kMessageCastFrom;
        message += cls->GetName();
        message += kMessageCannotCastTo;
        ThrowException(message.GetString());
      }
      return result;
    }
    case KSCode::kSymbol: {
      const SString& name = static_cast<KSCodeSymbol*>(code)->GetName();
      const char16_t* text = name.GetString() ? name.GetString() : u"";
      Held variable(this, FindVariable(static_cast<KSCodeSymbol*>(code)));
      // A map (as with-object or this) answers a name it lacks with a
      // member reference to nothing: the machine's classes and the names
      // null, true, false and undefined, further out than every scope,
      // answer before it.
      if (variable && !KSReferenceMember::IsUnbound(variable.Get())) return variable.Take();
      if (m_pException) return nullptr;
      if (KSClass* cls = m_pMachine ? m_pMachine->FindClass(text) : nullptr) {
        KSClass* generic = ReadGenericArguments(stream, cls);
        return KSObject::AddRef(generic);
      }
      if (name == u"null") return NewPointer(nullptr, nullptr);
      if (name == u"true") return NewBoolean(1);
      if (name == u"false") return NewBoolean(0);
      if (name == u"undefined") return NewReference(nullptr);
      if (variable) return variable.Take();
      ThrowException(Joined(u"未定義シンボル '", text, u"'").GetString());
      return nullptr;
    }
    default:
      ThrowException(kMessageUnknownCode);
      return nullptr;
  }
}

namespace {

bool IsNumberObject(KSObject* object) {
  const int32_t kind = object ? object->GetKind() : -1;
  return kind == kKindInteger || kind == kKindNumber;
}

}  // namespace

// The number literal that is the whole right operand of an arithmetic or
// comparison operator whose left value is a number (or a variable holding
// one), or null. Such an operator reads its operand and makes a new value:
// no script code sees the operand, nothing keeps or changes it. Anything
// else (an assignment, "===", a left object whose class may run script
// operators, a literal followed by what binds tighter) reads a copy.
KSCodeLiteral* KSContext::BorrowableLiteral(KSCodeStream& stream, KSObject* left, int32_t code, int32_t precedence) {
  KSCode* term = stream.PeekCode(0);
  if (!term || term->GetKind() != KSCode::kLiteral) return nullptr;
  if (code > Op::kShr && (code < Op::kEq || code > Op::kGt)) return nullptr;
  auto* literal = static_cast<KSCodeLiteral*>(term);
  if (!IsNumberObject(literal->GetValue())) return nullptr;
  const int32_t kind = left->GetKind();
  if (kind == kKindPointer || kind == kKindReference) {
    if (!IsNumberObject(left->GetObject())) return nullptr;
  } else if (kind != kKindInteger && kind != kKindNumber) {
    return nullptr;
  }
  // What follows must end the operand, as the expression reader would
  // end it there: a postfix ";" or an operator that binds no tighter.
  if (KSCode* next = stream.PeekCode(1)) {
    if (next->GetKind() != KSCode::kOperator) return nullptr;
    const KSCodeOperator::Info& after = static_cast<KSCodeOperator*>(next)->GetOperatorInfo();
    if (after.flags & Op::kPostfix) {
      if (after.postfix != 0 && precedence < after.postfix) return nullptr;
    } else if (!(after.flags & Op::kBinary) || after.binary > precedence) {
      return nullptr;
    }
  }
  return literal;
}

// One step of the loop after a term: consumes what applies to the value
// and gives the new value; done tells that the expression ends here.
KSObject* KSContext::ApplyPostfix(KSCodeStream& stream, KSObject* value, int32_t minimum, bool& done) {
  KSCode* code = stream.PeekCode(0);
  if (!code) {
    done = true;
    return value;
  }
  const int32_t kind = code->GetKind();
  if (kind == KSCode::kGroup) {
    auto* group = static_cast<KSParenthesis*>(code);
    if (group->GetBracket() == KSParenthesis::kCurly) {
      ReleaseObject(value);
      ThrowException(kMessageBadCurly);
      return nullptr;
    }
    stream.NextCodeAt(0);
    SetCodePosition(stream.GetOwner(), code->GetPosition());
    if (group->GetBracket() == KSParenthesis::kSquare) {
      // The value goes before an exception is made, after the element is
      // read.
      Held held(this, value);
      KSObject* object = value->GetObject();
      if (!object) {
        held.Reset();
        ThrowException(u"null の要素を参照しようとしています");
        return nullptr;
      }
      if (KSClass* cls = AsClass(value); cls && group->GetCodeCount() == 0) {
        if (ArrayDimensions(cls) >= kMaxArrayDimensions) {
          held.Reset();
          ThrowException(kMessageArrayDimensions);
          return nullptr;
        }
        // The machine keeps its array classes.
        return KSObject::AddRef(m_pMachine ? m_pMachine->GetArrayClass(cls, 1) : nullptr);
      }
      KSCodeStream inner(group, 0, -1);
      Held index(this, Execute(inner, 0));
      if (!index) return nullptr;
      KSObject* result = nullptr;
      if (!index->GetObject()) {
        ThrowException(kMessageNullIndex);
      } else if (index->IsInteger()) {
        int64_t at = 0;
        index->AsInteger(at);
        if (at < 0 || at > value->GetLength()) {
          ThrowException(kMessageIndexBeyondRange);
        } else {
          result = value->GetElementAt(this, at);
        }
      } else {
        SString name;
        if (!index->ToString(name)) {
          ThrowException(kMessageBadIndexType);
        } else {
          const char16_t* text = name.GetString() ? name.GetString() : u"";
          result = value->GetMember(this, text);
          if (result && !CheckProtectedAccess(object, result, text)) {
            ReleaseObject(result);
            result = nullptr;
          }
        }
      }
      return result;
    }
    // A call.
    if (!value->GetObject()) {
      ReleaseObject(value);
      ThrowException(u"null を関数として呼び出そうとしています");
      return nullptr;
    }
    // The arguments' own expressions reset the method owner: it is kept
    // aside while they are evaluated.
    return CallWithArguments(value, group);
  }
  if (kind != KSCode::kOperator) {
    ReleaseObject(value);
    ThrowException(kMessageNoOperator);
    return nullptr;
  }
  auto* op = static_cast<KSCodeOperator*>(code);
  const int32_t opCode = op->GetCode();
  const KSCodeOperator::Info& info = op->GetOperatorInfo();
  if (info.flags & Op::kPostfix) {
    if (minimum >= info.postfix || info.postfix == 0) {
      done = true;
      return value;
    }
    stream.NextCodeAt(0);
    Held old(this, value->Duplicate(this));
    ReleaseObject(ApplyPrefixOperator(value, opCode));
    if (m_pException) return nullptr;
    return old.Take();
  }
  if (!(info.flags & Op::kBinary)) {
    ReleaseObject(value);
    ThrowException(u"数式の書式エラー：二項演算子の用法が不正です");
    return nullptr;
  }
  const int32_t precedence = info.binary;
  if (minimum >= precedence) {
    done = true;
    return value;
  }
  stream.NextCodeAt(0);
  SetCodePosition(stream.GetOwner(), code->GetPosition());
  if (!(info.flags & Op::kSpecial)) {
    ReplaceMethodOwner(nullptr);
    if (KSCodeLiteral* literal = BorrowableLiteral(stream, value, opCode, precedence)) {
      // The literal's own object: the operator only reads it and makes a
      // new value, so the copy every other read makes is not needed. The
      // nesting guard and position are what reading the term gave.
      DepthGuard guard(this, m_nExpressionDepth, kMaxExpressionNesting, kMessageExpressionNesting);
      if (guard.IsRefused()) {
        ReleaseObject(value);
        return nullptr;
      }
      stream.NextCodeAt(0);
      SetCodePosition(stream.GetOwner(), literal->GetPosition());
      return ApplyBinaryOperator(value, KSObject::AddRef(literal->GetValue()), opCode);
    }
    KSObject* right = Execute(stream, (info.flags & Op::kAssigning) ? precedence - 1 : precedence);
    if (!right) {
      ReleaseObject(value);
      return nullptr;
    }
    return ApplyBinaryOperator(value, right, opCode);
  }
  switch (opCode) {
    case Op::kMember:
      return ReadMember(stream, value, false);
    case Op::kScope:
      return ReadMember(stream, value, true);
    case Op::kLogicalAnd: {
      const bool truth = value->AsBoolean();
      ReleaseObject(value);
      if (!truth) {
        SkipExpression(stream, 6);
        return m_pException ? nullptr : NewBoolean(0);
      }
      KSObject* right = Execute(stream, 6);
      if (!right) return nullptr;
      const bool result = right->AsBoolean();
      ReleaseObject(right);
      return NewBoolean(result ? 1 : 0);
    }
    case Op::kLogicalOr: {
      const bool truth = value->AsBoolean();
      ReleaseObject(value);
      if (truth) {
        SkipExpression(stream, 5);
        return m_pException ? nullptr : NewBoolean(1);
      }
      KSObject* right = Execute(stream, 5);
      if (!right) return nullptr;
      const bool result = right->AsBoolean();
      ReleaseObject(right);
      return NewBoolean(result ? 1 : 0);
    }
    case Op::kQuestion: {
      const bool truth = value->AsBoolean();
      ReleaseObject(value);
      KSObject* result = nullptr;
      if (truth) {
        result = Execute(stream, 2);
        if (!result) return nullptr;
      } else {
        SkipExpression(stream, 2);
      }
      if (m_pException || !stream.NextOperator(Op::kColon)) {
        ReleaseObject(result);
        ThrowException(kMessageNoColon);
        return nullptr;
      }
      if (truth) {
        SkipExpression(stream, 4);
        if (m_pException) {
          ReleaseObject(result);
          return nullptr;
        }
        return result;
      }
      return Execute(stream, 4);
    }
    default:
      ReleaseObject(value);
      ThrowException(Joined(kMessageInternalError, op->GetOperatorText(), kMessageUndefinedSpecial).GetString());
      return nullptr;
  }
}

KSObject* KSContext::ReadMember(KSCodeStream& stream, KSObject* value, bool scope) {
  KSCodeSymbol* symbol = stream.NextSymbol();
  if (!symbol) {
    ReleaseObject(value);
    ThrowException(kMessageNoMemberName);
    return nullptr;
  }
  const char16_t* name = symbol->GetName().GetString() ? symbol->GetName().GetString() : u"";
  KSClass* cls = nullptr;
  if (scope) {
    cls = AsClass(value);
    if (!cls) {
      ReleaseObject(value);
      ThrowException(Joined(u":: の左辺がクラスではありません：", name).GetString());
      return nullptr;
    }
  } else {
    cls = value->GetObjectClass();
  }
  // The value becomes the method owner: a call that follows gets it as
  // this.
  ReplaceMethodOwner(value);
  if (KSObject* method = cls ? FindMethodAtSite(symbol, cls, name) : nullptr) return method;
  Held member(this, value->GetMember(this, name));
  if (m_pException) return nullptr;
  // What the value refers to is looked at below: through a shared holder
  // (a map's member, a class's static), reached directly or from a
  // variable given it, it is taken with a reference, as another thread
  // may re-point that holder and free the old object.
  const bool shared = ReachesSharedHolder(value);
  Held taken(this, shared ? KSObject::TakeReferredObject(value) : nullptr);
  KSObject* object = shared ? taken.Get() : value->GetObject();
  if (!member && !scope) {
    // A class named with "." has its static functions among its methods,
    // as with "::" (the class is the owner, as there).
    if (KSClass* named = AsClass(object))
      if (KSObject* method = named->GetMethod(name)) return method;
  }
  if (!member) {
    if (object) {
      ThrowException(Joined(name, kMessageMemberNotFound).GetString());
    } else {
      ThrowException(Joined(kMessageOnNullPointer, name, kMessageReferencingMember).GetString(),
                     u"NullPointerException");
    }
    return nullptr;
  }
  if (!CheckProtectedAccess(object, member.Get(), name)) return nullptr;
  return member.Take();
}

// The node's word: the class's serial above, and below either the index of
// the method's record or, with the top bit, the method table's change count
// at which it had no method of the name. A record index is only a place,
// read again and taken when it holds the name (names are unique in the
// table, so it is what the search finds); a verdict of none holds while
// the table's change count stays. One word, so two script threads sharing
// the node never see one half of another's answer.
KSObject* KSContext::FindMethodAtSite(const KSCodeSymbol* symbol, KSClass* cls, const char16_t* name) {
  constexpr uint32_t kNoMethod = 0x80000000u;
  KSGenericObject::MemberTable& methods = cls->GetMethodTable();
  // Read before the search: a method added during it leaves a verdict
  // that no longer matches.
  const uint32_t changes = methods.GetChangeCount() & ~kNoMethod;
  const uint64_t serial = cls->GetSerial();
  const uint64_t hint = symbol->GetMemberHint();
  if (hint >> 32 == serial) {
    const uint32_t low = static_cast<uint32_t>(hint);
    if (low & kNoMethod) {
      if ((low & ~kNoMethod) == changes) {
        ++m_nMemberHintHits;
        return nullptr;
      }
    } else if (static_cast<int32_t>(low) < methods.GetCount()) {
      const KSGenericObject::MemberRecord* record = methods.GetRecord(static_cast<int32_t>(low));
      if (record && CompareRecordName(record->name, name) == 0) {
        ++m_nMemberHintHits;
        return KSObject::AddRef(record->value);
      }
    }
  }
  const int32_t index = methods.FindIndex(name);
  symbol->SetMemberHint(serial << 32 | (index < 0 ? kNoMethod | changes : static_cast<uint32_t>(index)));
  return index < 0 ? nullptr : methods.GetValueAt(index);
}

KSObject* KSContext::EvaluateArguments(KSParenthesis* group) {
  Held made(this, NewArray(KSArray::kGrowableLimit, nullptr));
  auto* arguments = ks_cast<KSArray>(made.Get());
  if (!arguments) return nullptr;
  KSCodeStream inner(group, 0, -1);
  int64_t index = 0;
  while (inner.PeekCode(0)) {
    KSObject* argument = Execute(inner, 1);
    if (!argument) break;
    ReleaseObject(arguments->SetElementAt(this, index++, argument));
    if (m_pException) break;
    if (inner.PeekCode(0) && !inner.NextOperator(Op::kComma)) {
      ThrowException(kMessageNoOperator);
      break;
    }
  }
  if (m_pException) return nullptr;
  return made.Take();
}

namespace {

// The values of a call's round group: up to kInPlace held in place, so a
// call of a function needs no argument array. Each entry is one reference;
// they go first to last, as an argument array's elements went.
class CallArgumentList {
 public:
  static constexpr int32_t kInPlace = 8;
  explicit CallArgumentList(KSContext* context) : m_pContext(context) {}
  ~CallArgumentList() { ReleaseAll(); }
  CallArgumentList(const CallArgumentList&) = delete;
  CallArgumentList& operator=(const CallArgumentList&) = delete;
  bool IsFull() const { return m_nCount == kInPlace; }
  void Add(KSObject* value) { m_items[m_nCount++] = value; }
  KSObject** Get() { return m_items; }
  int32_t GetCount() const { return m_nCount; }
  // Moves the values into an argument array (consumed by the caller).
  KSObject* TakeArray() {
    Held made(m_pContext, m_pContext->NewArray(KSArray::kGrowableLimit, nullptr));
    auto* array = ks_cast<KSArray>(made.Get());
    if (!array) return nullptr;
    for (int32_t i = 0; i < m_nCount; ++i) {
      KSObject* value = m_items[i];
      m_items[i] = nullptr;
      m_pContext->ReleaseObject(array->SetElementAt(m_pContext, i, value));
    }
    m_nCount = 0;
    return made.Take();
  }
  void ReleaseAll() {
    for (int32_t i = 0; i < m_nCount; ++i) m_pContext->ReleaseObject(m_items[i]);
    m_nCount = 0;
  }

 private:
  KSContext* m_pContext;
  KSObject* m_items[kInPlace] = {};
  int32_t m_nCount = 0;
};

}  // namespace

// The call of a value (consumed) with the arguments of a round group. A
// function object called with at most a few arguments outside a
// compile-time budget takes them from the stack; anything else (a class,
// more arguments, a budget that counts an argument array's elements) goes
// through an argument array as CallValue takes it. The method owner is
// kept aside while the arguments are evaluated, as their own expressions
// reset it.
KSObject* KSContext::CallWithArguments(KSObject* function, KSParenthesis* group) {
  // Dropped last, as CallValue drops it: after the owner and the arguments.
  Held heldFunction(this, function);
  KSObject* owner = TakeMethodOwner();
  const bool direct = !KSCompileBudget::IsOpen();
  Held array(this);
  CallArgumentList list(this);
  bool refused = false;
  if (direct) {
    KSCodeStream inner(group, 0, -1);
    while (inner.PeekCode(0)) {
      if (list.IsFull()) {
        // The rest goes through the array, in the order EvaluateArguments
        // keeps.
        array.Reset(list.TakeArray());
        auto* elements = ks_cast<KSArray>(array.Get());
        if (!elements) {
          refused = true;
          break;
        }
        int64_t index = CallArgumentList::kInPlace;
        while (inner.PeekCode(0)) {
          KSObject* argument = Execute(inner, 1);
          if (!argument) break;
          ReleaseObject(elements->SetElementAt(this, index++, argument));
          if (m_pException) break;
          if (inner.PeekCode(0) && !inner.NextOperator(Op::kComma)) {
            ThrowException(kMessageNoOperator);
            break;
          }
        }
        break;
      }
      KSObject* argument = Execute(inner, 1);
      if (!argument) break;
      list.Add(argument);
      if (inner.PeekCode(0) && !inner.NextOperator(Op::kComma)) {
        ThrowException(kMessageNoOperator);
        break;
      }
    }
  } else {
    array.Reset(EvaluateArguments(group));
  }
  if (m_pException || refused || (!direct && !array)) {
    array.Reset();
    list.ReleaseAll();
    ReleaseObject(owner);
    return nullptr;
  }
  ReplaceMethodOwner(owner);
  if (array) return CallValue(heldFunction.Take(), array.Take());
  Held heldOwner(this, TakeMethodOwner());
  Held heldObject(this, KSObject::TakeReferredObject(function));
  KSObject* object = heldObject.Get();
  if (object && object->GetKind() == kKindFunction)
    return InvokeFunction(object, heldOwner.Get(), list.Get(), list.GetCount(), 1, nullptr);
  if (object && object->GetKind() == kKindClass) {
    Held made(this, list.TakeArray());
    if (!made) return nullptr;
    return static_cast<KSClass*>(object)->NewInstance(this, made.Get());
  }
  ThrowException(u"関数ではないオブジェクトの関数の呼び出しです");
  return nullptr;
}

// The call of a value with an argument array (both consumed); the method
// owner is taken out of the context.
KSObject* KSContext::CallValue(KSObject* function, KSObject* arguments) {
  // Dropped after the call: the owner, the arguments, then the function.
  Held heldFunction(this, function);
  Held heldArguments(this, arguments);
  Held owner(this, TakeMethodOwner());
  // Taken with a reference at once: a member another script thread
  // re-points would otherwise free the function under the call.
  Held heldObject(this, KSObject::TakeReferredObject(function));
  KSObject* object = heldObject.Get();
  KSObject* result = nullptr;
  if (object && object->GetKind() == kKindClass) {
    result = static_cast<KSClass*>(object)->NewInstance(this, arguments);
  } else if (object && object->GetKind() == kKindFunction) {
    result = CallFunctionObject(object, owner.Get(), arguments, 1, nullptr);
  } else {
    ThrowException(u"関数ではないオブジェクトの関数の呼び出しです");
  }
  return result;
}

// ---------------------------------------------------------------------------
// Operators

KSObject* KSContext::ApplyPrefixOperator(KSObject* value, int32_t code) {
  Held operand(this, value);
  if (!value) {
    ThrowException(Joined(kMessageOperatorOnNull, Op::GetOperatorText(code), kMessageNotDefined).GetString());
    return nullptr;
  }
  KSObject* result = nullptr;
  switch (code) {
    case Op::kAdd:
      result = value->OpUnaryPlus(this);
      break;
    case Op::kSub:
      result = value->OpNegate(this);
      break;
    case Op::kNot:
      result = value->OpBitNot(this);
      break;
    case Op::kIncrement:
    case Op::kDecrement:
      if (value->GetAttributes() & kAttributeConst) {
        ThrowException(code == Op::kIncrement ? kMessageConstIncrement
                                              : kMessageConstDecrement);
        return nullptr;
      }
      result = code == Op::kIncrement ? value->OpIncrement(this) : value->OpDecrement(this);
      break;
    case Op::kLogicalNot:
      result = NewBoolean(value->AsBoolean() ? 0 : 1);
      break;
    case Op::kNew:
      result = KSObject::AddRef(value);
      break;
    default:
      ThrowException(Joined(kMessageInternalError, Op::GetOperatorText(code), kMessageUndefinedUnary).GetString());
      return nullptr;
  }
  // An aborted run (a deadline passed included) ends with null and no
  // exception: an operand its calls left empty is no operator's fault.
  if (!result && !m_pException && GetControlState() != kStateAbort) {
    ThrowException(Joined(Op::GetOperatorText(code), kMessageUnaryNotEvaluated).GetString());
  }
  return result;
}

KSObject* KSContext::ApplyBinaryOperator(KSObject* left, KSObject* right, int32_t code) {
  Held heldLeft(this, left);
  Held heldRight(this, right);
  const char16_t* text = Op::GetOperatorText(code);
  if (code == Op::kSame || code == Op::kNotSame) {
    KSObject* a = left ? left->GetObject() : nullptr;
    KSObject* b = right ? right->GetObject() : nullptr;
    return NewBoolean(((a == b) == (code == Op::kSame)) ? 1 : 0);
  }
  if (!left || !right) {
    if (GetControlState() != kStateAbort)
      ThrowException(Joined(kMessageOperatorOnNull, text, kMessageNotDefined).GetString());
    return nullptr;
  }
  KSObject* result = nullptr;
  if (Op::IsAssignment(code) && (left->GetAttributes() & kAttributeConst)) {
    ThrowException(kMessageConstAssignment);
    return nullptr;
  }
  switch (code) {
    case Op::kAdd: result = left->OpAdd(this, right); break;
    case Op::kSub: result = left->OpSubtract(this, right); break;
    case Op::kMul: result = left->OpMultiply(this, right); break;
    case Op::kDiv: result = left->OpDivide(this, right); break;
    case Op::kMod: result = left->OpModulo(this, right); break;
    case Op::kAnd: result = left->OpBitAnd(this, right); break;
    case Op::kOr: result = left->OpBitOr(this, right); break;
    case Op::kXor: result = left->OpBitXor(this, right); break;
    case Op::kUShr: result = left->OpShiftRightUnsigned(this, right); break;
    case Op::kShl: result = left->OpShiftLeft(this, right); break;
    case Op::kShr: result = left->OpShiftRight(this, right); break;
    case Op::kEq: result = left->OpEqual(this, right); break;
    case Op::kNe: result = left->OpNotEqual(this, right); break;
    case Op::kLe: result = left->OpLessEqual(this, right); break;
    case Op::kLt: result = left->OpLess(this, right); break;
    case Op::kGe: result = left->OpGreaterEqual(this, right); break;
    case Op::kGt: result = left->OpGreater(this, right); break;
    case Op::kLogicalAnd: result = NewBoolean(left->AsBoolean() && right->AsBoolean() ? 1 : 0); break;
    case Op::kLogicalOr: result = NewBoolean(left->AsBoolean() || right->AsBoolean() ? 1 : 0); break;
    case Op::kAssign: result = left->OpAssign(this, right); break;
    case Op::kAddAssign: result = left->OpAddAssign(this, right); break;
    case Op::kSubAssign: result = left->OpSubtractAssign(this, right); break;
    case Op::kMulAssign: result = left->OpMultiplyAssign(this, right); break;
    case Op::kDivAssign: result = left->OpDivideAssign(this, right); break;
    case Op::kModAssign: result = left->OpModuloAssign(this, right); break;
    case Op::kAndAssign: result = left->OpBitAndAssign(this, right); break;
    case Op::kOrAssign: result = left->OpBitOrAssign(this, right); break;
    case Op::kXorAssign: result = left->OpBitXorAssign(this, right); break;
    case Op::kUShrAssign: result = left->OpShiftRightUnsignedAssign(this, right); break;
    case Op::kShlAssign: result = left->OpShiftLeftAssign(this, right); break;
    case Op::kShrAssign: result = left->OpShiftRightAssign(this, right); break;
    case Op::kMemberPointer:
      ReplaceMethodOwner(heldLeft.Take());
      return heldRight.Take();
    case Op::kInstanceOf: {
      KSClass* cls = AsClass(right);
      if (!cls) {
        ThrowException(kMessageInstanceOfNotType);
        return nullptr;
      }
      return NewBoolean(left->CastToClass(cls) ? 1 : 0);
    }
    case Op::kComma:
      return heldRight.Take();
    case Op::kScope:
    case Op::kMember:
      ThrowException(Joined(kMessageInternalError, text, kMessageUndefinedBinary).GetString());
      return nullptr;
    default:
      ThrowException(Joined(text, kMessageUndefinedBinary).GetString());
      return nullptr;
  }
  if (!result && !m_pException && GetControlState() != kStateAbort)
    ThrowException(Joined(text, kMessageOperatorNotEvaluated).GetString());
  return result;
}

KSObject* KSContext::EvaluateUnary(KSObject* value, int32_t code) {
  return ApplyPrefixOperator(KSObject::AddRef(value), code);
}

KSObject* KSContext::EvaluateBinary(KSObject* left, KSObject* right, int32_t code) {
  return ApplyBinaryOperator(KSObject::AddRef(left), KSObject::AddRef(right), code);
}

// ---------------------------------------------------------------------------
// Literals and new

KSObject* KSContext::EvaluateArrayLiteral(KSParenthesis* group) {
  Held made(this, NewArray(KSArray::kGrowableLimit, nullptr));
  auto* array = ks_cast<KSArray>(made.Get());
  if (!array) return nullptr;
  KSCodeStream inner(group, 0, -1);
  KSClass* common = nullptr;
  bool mixed = false;
  int64_t index = 0;
  while (inner.PeekCode(0)) {
    KSObject* element = Execute(inner, 1);
    if (!element) break;
    KSClass* cls = element->GetObject() ? element->GetObjectClass() : nullptr;
    if (index == 0) {
      common = cls;
    } else if (cls != common) {
      mixed = true;
    }
    ReleaseObject(array->SetElementAt(this, index++, element));
    if (m_pException) break;
    if (inner.PeekCode(0) && !inner.NextOperator(Op::kComma)) {
      ThrowException(u"配列要素が ',' が区切られていません");
      break;
    }
  }
  if (m_pException) return nullptr;
  // Typed when all elements share a class, within the array dimension limit.
  if (common && !mixed && m_pMachine && ArrayDimensions(common) < kMaxArrayDimensions &&
      (NestingOf(common).hashMaps == 0 || NestingOf(common).levels < kMaxLiteralHashMapNesting)) {
    if (KSClass* typed = m_pMachine->GetArrayClass(common, 1)) {
      array->SetClass(typed);
      array->SetLimitAndElementClass(array->GetLimit(), common);
    }
  }
  return made.Take();
}

KSObject* KSContext::EvaluateHashLiteral(KSParenthesis* group) {
  Held<KSDynamicObject> hash(this, new KSDynamicObject(GetHashMapClass(), kKindDynamicObject));
  if (!hash) return nullptr;
  KSCodeStream inner(group, 0, -1);
  KSClass* common = nullptr;
  bool mixed = false;
  bool first = true;
  while (inner.PeekCode(0)) {
    SString key;
    KSCode* code = inner.PeekCode(0);
    if (code->GetKind() == KSCode::kSymbol && IsOperator(inner.PeekCode(1), Op::kColon)) {
      key = static_cast<KSCodeSymbol*>(code)->GetName();
      inner.NextCodeAt(0);
    } else {
      bool ok = false;
      {
        Held name(this, Execute(inner, 2));
        if (!name) break;
        ok = name->ToString(key);
      }
      if (!ok) {
        ThrowException(u"連想配列キーを評価できません");
        break;
      }
    }
    if (!inner.NextOperator(Op::kColon)) {
      ThrowException(u"連想配列キーが ':' で値と区切られていません");
      break;
    }
    KSObject* value = Execute(inner, 1);
    if (!value) break;
    KSClass* cls = value->GetObject() ? value->GetObjectClass() : nullptr;
    if (first) {
      common = cls;
      first = false;
    } else if (cls != common) {
      mixed = true;
    }
    ReleaseObject(hash->SetMember(this, key.GetString() ? key.GetString() : u"", value));
    if (m_pException) break;
    if (inner.PeekCode(0) && !inner.NextOperator(Op::kComma)) {
      ThrowException(u"連想配列要素が ',' が区切られていません");
      break;
    }
  }
  if (m_pException) return nullptr;
  if (common && !mixed && m_pMachine && NestingOf(common).levels < kMaxLiteralHashMapNesting) {
    if (KSClass* typed = m_pMachine->GetHashMapClass(common)) {
      hash->SetClass(typed);
      hash->SetValueClass(common);
    }
  }
  return hash.Take();
}

KSObject* KSContext::EvaluateFunctionLiteral(KSCodeStream& stream) {
  KSParenthesis* parameters = stream.NextParenthesis(KSParenthesis::kRound);
  if (!parameters) {
    ThrowException(u"関数に引数がありません");
    return nullptr;
  }
  auto* prototype = new KSFunctionPrototype;
  if (!prototype) return nullptr;
  {
    FirstMessage first;
    KSCodeStream list(parameters, 0, -1);
    if (prototype->ReadParameters(this, list, &first) != 0 || m_pException) {
      delete prototype;
      ThrowException(first.text.IsEmpty() ? kMessageBadParameters : first.text.GetString());
      return nullptr;
    }
  }
  if (stream.NextOperator(Op::kColon)) {
    KSClass* type = stream.NextControl(KSCodeControl::kVoid) ? nullptr : ReadType(stream);
    prototype->SetReturnType(type);
  }
  if (stream.NextOperator(Op::kArrow)) prototype->SetDefiningClass(ReadType(stream));
  KSParenthesis* body = stream.NextParenthesis(KSParenthesis::kCurly);
  if (!body) {
    delete prototype;
    ThrowException(kMessageNoFunctionBody);
    return nullptr;
  }
  prototype->SetBody(body);
  prototype->SetCapturedScope(CaptureScope());
  KSClass* cls = m_pMachine ? m_pMachine->GetFunctionClass(prototype) : nullptr;
  auto* function = new KSFunctionObject(prototype, cls ? cls : GetFunctionClass());
  if (!function) {
    delete prototype;
    return nullptr;
  }
  KSObject* shared = new KSDynamicObject(GetHashMapClass(), kKindDynamicObject);
  if (shared) ReleaseObject(function->SetMember(this, u"prototype", shared));
  return function;
}

KSObject* KSContext::EvaluateNew(KSCodeStream& stream) {
  KSObject* type = ReadTypeName(stream);
  if (!type) {
    if (!m_pException) ThrowException(kMessageBadNewType);
    return nullptr;
  }
  Held heldType(this, type);
  int32_t brackets = 0;
  KSParenthesis* first = nullptr;
  while (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kSquare)) {
    if (brackets++ == 0) first = group;
  }
  KSObject* arguments = nullptr;
  if (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound)) {
    arguments = EvaluateArguments(group);
    if (!arguments) return nullptr;
  } else {
    arguments = NewArray(KSArray::kGrowableLimit, nullptr);
  }
  Held heldArguments(this, arguments);
  if (KSClass* cls = AsClass(type)) {
    if (brackets == 0) return cls->NewInstance(this, arguments);
    if (ArrayDimensions(cls) + brackets > kMaxArrayDimensions) {
      ThrowException(kMessageArrayDimensions);
      return nullptr;
    }
    uint32_t limit = KSArray::kGrowableLimit;
    if (first && first->GetCodeCount() > 0) {
      KSCodeStream inner(first, 0, -1);
      Held length(this, Execute(inner, 0));
      if (!length) return nullptr;
      int64_t n = 0;
      if (length->IsInteger() && length->AsInteger(n) && n >= 0 && n <= static_cast<int64_t>(KSArray::kGrowableLimit)) {
        limit = static_cast<uint32_t>(n);
      }
    }
    KSClass* element = m_pMachine ? m_pMachine->GetArrayClass(cls, brackets - 1) : nullptr;
    return NewArray(limit, element);
  }
  if (brackets > 0) {
    ThrowException(u"new で配列型の指定が不正です");
    return nullptr;
  }
  KSObject* shared = type->GetMember(this, u"prototype");
  Held instance(this, shared ? shared->Duplicate(this) : nullptr);
  ReleaseObject(shared);
  if (!instance) instance.Reset(new KSDynamicObject(GetHashMapClass(), kKindDynamicObject));
  KSObject* object = type->GetObject();
  if (instance && object && object->GetKind() == kKindFunction) {
    ReplaceMethodOwner(KSObject::AddRef(instance.Get()));
    KSObject* result = CallValue(KSObject::AddRef(object), heldArguments.Take());
    if (m_pException) return nullptr;
    // An object the constructor gives takes the instance's place.
    if (result && result->GetObject()) return result;
    ReleaseObject(result);
  }
  return instance.Take();
}

// ---------------------------------------------------------------------------
// Types

KSObject* KSContext::ReadTypeName(KSCodeStream& stream) {
  const int32_t start = stream.GetPosition();
  KSCode* code = stream.PeekCode(0);
  if (!code) return nullptr;
  KSObject* value = nullptr;
  if (code->GetKind() == KSCode::kControl) {
    const int32_t control = static_cast<KSCodeControl*>(code)->GetCode();
    if (!IsTypeKeyword(control)) return nullptr;
    stream.NextCodeAt(0);
    value = KSObject::AddRef(GetBuiltinClass(PrimitiveSlot(control)));
  } else if (code->GetKind() == KSCode::kSymbol) {
    stream.NextCodeAt(0);
    auto* symbol = static_cast<KSCodeSymbol*>(code);
    if (KSClass* cls = FindClassOfSymbol(symbol)) {
      value = KSObject::AddRef(ReadGenericArguments(stream, cls));
    } else {
      value = FindVariable(symbol);
      ReplaceMethodOwner(nullptr);
    }
  }
  if (!value) {
    stream.SetPosition(start);
    return nullptr;
  }
  for (;;) {
    const int32_t before = stream.GetPosition();
    if (!stream.NextOperator(Op::kScope) && !stream.NextOperator(Op::kMember)) break;
    KSCodeSymbol* symbol = stream.NextSymbol();
    KSObject* member = symbol ? value->GetMember(this, symbol->GetName().GetString() ? symbol->GetName().GetString() : u"")
                              : nullptr;
    if (!symbol) {
      stream.SetPosition(before);
      break;
    }
    ReleaseObject(value);
    if (!member) {
      stream.SetPosition(start);
      return nullptr;
    }
    value = member;
  }
  return value;
}

KSClass* KSContext::FindClassOfSymbol(const KSCodeSymbol* symbol) {
  const SString& name = symbol->GetName();
  const char16_t* text = name.GetString() ? name.GetString() : u"";
  if (!m_pMachine) return GetClassByPath(text);
  // A statement that starts with a name reads it as a type first, every
  // pass: a name that was no class is none while the machine's classes
  // and members stay as they were.
  const uint64_t epoch = m_pMachine->GetClassLookupEpoch();
  if (symbol->GetNoClassEpoch() == epoch) return nullptr;
  KSClass* cls = GetClassByPath(text);
  // A path ("a.b", "a::b") also reads the members of the classes on it.
  bool plain = !cls;
  for (const char16_t* c = text; *c && plain; ++c) plain = *c != u' ' && *c != u'\t' && *c != u'.' && *c != u':';
  if (plain) symbol->SetNoClassEpoch(epoch);
  return cls;
}

KSClass* KSContext::ReadType(KSCodeStream& stream) {
  const int32_t start = stream.GetPosition();
  KSObject* value = ReadTypeName(stream);
  KSClass* cls = AsClass(value);
  ReleaseObject(value);
  if (!cls) {
    stream.SetPosition(start);
    return nullptr;
  }
  return ReadTypeSuffix(stream, cls);
}

KSClass* KSContext::ReadNewType(KSCodeStream& stream) {
  return static_cast<KSClass*>(KSObject::AddRef(ReadType(stream)));
}

// The ">" that closes type arguments; ">>" and ">>>" close the enclosing
// lists too, which then find their ">" already read.
bool KSContext::PassTypeArgumentsClose(KSCodeStream& stream) {
  if (m_nPendingCloses > 0) {
    --m_nPendingCloses;
    return true;
  }
  if (stream.NextOperator(Op::kGt)) return true;
  if (stream.NextOperator(Op::kShr)) {
    m_nPendingCloses += 1;
    return true;
  }
  if (stream.NextOperator(Op::kUShr)) {
    m_nPendingCloses += 2;
    return true;
  }
  return false;
}

KSClass* KSContext::ReadGenericArguments(KSCodeStream& stream, KSClass* cls) {
  if (!cls || !m_pMachine || m_nPendingCloses > 0) return cls;
  // Type arguments nest without brackets: "Function<Function<...>>".
  DepthGuard guard(this, m_nExpressionDepth, kMaxExpressionNesting, kMessageExpressionNesting);
  if (guard.IsRefused()) return cls;
  const int32_t start = stream.GetPosition();
  const bool hashMap = cls == GetHashMapClass();
  const bool function = cls == GetFunctionClass();
  if ((!hashMap && !function) || !stream.NextOperator(Op::kLt)) return cls;
  const bool outermost = m_nPendingCloses == 0 && !m_bReadingTypeArguments;
  const bool wasReading = m_bReadingTypeArguments;
  m_bReadingTypeArguments = true;
  KSClass* generic = nullptr;
  if (hashMap) {
    KSClass* value = ReadType(stream);
    if (value && PassTypeArgumentsClose(stream)) generic = m_pMachine->GetHashMapClass(value);
  } else {
    KSFunctionPrototype prototype;
    bool ok = true;
    if (!stream.NextControl(KSCodeControl::kVoid)) {
      KSClass* result = ReadType(stream);
      ok = result != nullptr;
      prototype.SetReturnType(result);
    }
    bool ownerRead = false;
    int32_t index = 0;
    while (ok && m_nPendingCloses == 0 && stream.NextOperator(Op::kComma)) {
      KSClass* type = ReadType(stream);
      if (!type) {
        ok = false;
        break;
      }
      if (!ownerRead) {
        prototype.SetDefiningClass(type);
        ownerRead = true;
        continue;
      }
      SString name(u"arg");
      name += SString(index++, 0, 10);
      prototype.AddParameter(type, name.GetString());
    }
    if (ok && PassTypeArgumentsClose(stream)) generic = m_pMachine->GetFunctionClass(&prototype);
  }
  m_bReadingTypeArguments = wasReading;
  // The outermost list must not leave a ">" read for nobody.
  if (!generic || (outermost && m_nPendingCloses > 0)) {
    if (outermost) m_nPendingCloses = 0;
    stream.SetPosition(start);
    return cls;
  }
  return generic;
}

KSClass* KSContext::ReadTypeSuffix(KSCodeStream& stream, KSClass* type) {
  // Inside type arguments closed early by ">>" the suffix is the outer's.
  if (m_nPendingCloses > 0) return type;
  int32_t dimensions = 0;
  while (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kSquare)) {
    if (group->GetCodeCount() > 0) ThrowException(u"配列型の記述に配列長が含まれています");
    ++dimensions;
  }
  if (dimensions == 0 || !m_pMachine) return type;
  if (ArrayDimensions(type) + dimensions > kMaxArrayDimensions) {
    ThrowException(kMessageArrayDimensions);
    return type;
  }
  return m_pMachine->GetArrayClass(type, dimensions);
}

KSClass* KSContext::FindClassByTypeText(const char16_t* typeText) {
  const char16_t* text = typeText ? typeText : u"";
  KSClass* cls = GetClassByPath(text);
  if (!cls && m_pMachine) {
    // A type text beyond a plain path: read from its compiled code.
    auto* script = new KSScript;
    if (script) {
      MSystem::SParserErrorTracer tracer;
      KSContext* compiling = m_pMachine->LockCompileContext();
      KSSourceParser parser(text);
      script->CompileParser(compiling ? compiling : this, parser, &tracer);
      m_pMachine->UnlockCompileContext();
      KSCodeStream stream(script, 0, -1);
      KSObject* pending = m_pException;
      cls = ReadType(stream);
      // More than a type, or a type whose reading raised, makes nothing.
      if (stream.PeekCode(0) || m_pException != pending) cls = nullptr;
      script->Release();
    }
  }
  return cls;
}

KSObject* KSContext::CreateInstanceByTypeName(const char16_t* typeText) {
  const char16_t* text = typeText ? typeText : u"";
  KSClass* cls = FindClassByTypeText(text);
  if (!cls) {
    ThrowException(Joined(text, kMessageClassUndefined).GetString());
    return nullptr;
  }
  return CreateInstance(cls);
}

// ---------------------------------------------------------------------------
// Skipping

// Passes "<" ... ">" after a type name, nested arguments included (">>"
// and ">>>" close two and three).
void KSContext::SkipTypeArguments(KSCodeStream& stream) {
  if (!IsOperator(stream.PeekCode(0), Op::kLt)) return;
  int32_t open = 0;
  while (KSCode* next = stream.PeekCode(0)) {
    if (IsOperator(next, Op::kSemicolon)) break;
    stream.NextCodeAt(0);
    if (IsOperator(next, Op::kLt)) ++open;
    if (IsOperator(next, Op::kGt)) --open;
    if (IsOperator(next, Op::kShr)) open -= 2;
    if (IsOperator(next, Op::kUShr)) open -= 3;
    if (open <= 0) break;
  }
}

void KSContext::SkipExpression(KSCodeStream& stream, int32_t minimum) {
  DepthGuard guard(this, m_nExpressionDepth, kMaxExpressionNesting, kMessageExpressionNesting);
  if (guard.IsRefused()) return;
  KSCode* code = stream.PeekCode(0);  // statement marks passed
  if (!code) return;
  stream.NextCodeAt(0);
  // Type arguments follow only the generic classes, as the type readers
  // take them; after any other name "<" is an operator.
  auto namesGenericClass = [this](KSCode* word, bool byPath) {
    if (!word || word->GetKind() != KSCode::kSymbol || !m_pMachine) return false;
    const SString& name = static_cast<KSCodeSymbol*>(word)->GetName();
    const char16_t* text = name.GetString() ? name.GetString() : u"";
    KSClass* cls = byPath ? GetClassByPath(text) : m_pMachine->FindClass(text);
    return cls && (cls == GetHashMapClass() || cls == GetFunctionClass());
  };
  switch (code->GetKind()) {
    case KSCode::kControl:
      if (static_cast<KSCodeControl*>(code)->GetCode() == KSCodeControl::kFunction) {
        // The parameter group, the optional ": type" and "-> class" (whose
        // type arguments may hold commas), then the body.
        while (KSCode* next = stream.PeekCode(0)) {
          if (IsOperator(next, Op::kSemicolon) || IsOperator(next, Op::kComma)) break;
          if (IsOperator(next, Op::kLt)) {
            SkipTypeArguments(stream);
            continue;
          }
          stream.NextCodeAt(0);
          if (AsGroup(next, KSParenthesis::kCurly)) break;
        }
      }
      break;
    case KSCode::kOperator: {
      auto* op = static_cast<KSCodeOperator*>(code);
      if (op->GetCode() == Op::kNew) {
        KSCode* word = stream.PeekCode(0);  // the type's first word
        stream.NextCodeAt(0);
        if (namesGenericClass(word, true)) SkipTypeArguments(stream);
        // Each "." or "::" with the word after it; a last one alone ends it.
        while (IsOperator(stream.PeekCode(0), Op::kMember) || IsOperator(stream.PeekCode(0), Op::kScope)) {
          stream.NextCodeAt(0);
          if (!stream.NextCodeAt(0)) break;
        }
      } else if (op->GetOperatorInfo().flags & Op::kPrefix) {
        SkipExpression(stream, op->GetOperatorInfo().prefix);
      }
      break;
    }
    case KSCode::kSymbol:
      // A generic class name reads its type arguments as the term does.
      if (IsOperator(stream.PeekCode(0), Op::kLt) && namesGenericClass(code, false)) SkipTypeArguments(stream);
      break;
    case KSCode::kGroup:
      if (static_cast<KSParenthesis*>(code)->GetBracket() == KSParenthesis::kRound) {
        // Perhaps a cast, whose operand belongs to it. "+" and "-" read as
        // binary operators pass the same nodes; "++" and "--" are prefixes
        // when a term follows (as postfixes a term after them is an error).
        auto startsTerm = [](KSCode* node) {
          if (!node) return false;
          if (node->GetKind() != KSCode::kOperator) return true;
          return (static_cast<KSCodeOperator*>(node)->GetOperatorInfo().flags & Op::kPrefix) != 0;
        };
        KSCode* next = stream.PeekCode(0);
        bool operand = next && next->GetKind() != KSCode::kOperator;
        if (IsOperator(next, Op::kLogicalNot) || IsOperator(next, Op::kNot) || IsOperator(next, Op::kNew)) {
          operand = true;
        }
        if ((IsOperator(next, Op::kIncrement) || IsOperator(next, Op::kDecrement)) && startsTerm(stream.PeekCode(1))) {
          operand = true;
        }
        if (operand) SkipExpression(stream, 15);
      }
      break;
    default:
      break;
  }
  while (!m_pException) {
    KSCode* next = stream.PeekCode(0);
    if (!next) return;
    if (next->GetKind() == KSCode::kGroup) {
      if (static_cast<KSParenthesis*>(next)->GetBracket() == KSParenthesis::kCurly) return;
      stream.NextCodeAt(0);
      continue;
    }
    if (next->GetKind() != KSCode::kOperator) return;
    auto* op = static_cast<KSCodeOperator*>(next);
    const KSCodeOperator::Info& info = op->GetOperatorInfo();
    if (info.flags & Op::kPostfix) {
      if (minimum >= info.postfix || info.postfix == 0) return;
      stream.NextCodeAt(0);
      continue;
    }
    if (!(info.flags & Op::kBinary) || minimum >= info.binary) return;
    stream.NextCodeAt(0);
    switch (op->GetCode()) {
      case Op::kMember:
      case Op::kScope:
        stream.NextSymbol();
        break;
      case Op::kQuestion:
        SkipExpression(stream, 2);
        stream.NextOperator(Op::kColon);
        SkipExpression(stream, 4);
        break;
      default:
        SkipExpression(stream, (info.flags & Op::kAssigning) ? info.binary - 1 : info.binary);
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Evaluating texts

KSObject* KSContext::CompileAndEvaluate(KSSourceParser& parser, MSystem::SParserErrorInterface* errors) {
  auto* script = new KSScript;
  if (!script) return nullptr;
  MSystem::SParserErrorTracer tracer;
  // Compiled with the machine's compiling context: its #define names are
  // the ones the text meets as literals.
  KSContext* compiling = m_pMachine ? m_pMachine->LockCompileContext() : nullptr;
  const int32_t compiled = script->CompileParser(compiling ? compiling : this, parser, errors ? errors : &tracer);
  if (m_pMachine) m_pMachine->UnlockCompileContext();
  if (compiled != 0) {
    script->Release();
    return nullptr;
  }
  KSCodeStream stream(script, 0, -1);
  PositionKeeper keeper(this);
  KSObject* value = Execute(stream, 0);
  if (errors && m_pException) ReportException(errors);
  // Functions defined by the text hold the script themselves.
  script->Release();
  return value;
}

KSObject* KSContext::EvaluateSource(const char16_t* text, MSystem::SParserErrorInterface* errors) {
  KSSourceParser parser(text ? text : u"");
  return CompileAndEvaluate(parser, errors);
}

KSObject* KSContext::Evaluate(KSCodeStream& stream, KSObject* thisObject) {
  PushFrame(KSObject::AddRef(thisObject), KSObject::AddRef(m_pMachine), 0, true, nullptr);
  PositionKeeper keeper(this);
  KSObject* value = Execute(stream, 0);
  PopFrame();
  return value;
}

KSObject* KSContext::EvaluateText(const char16_t* text, KSObject* thisObject, MSystem::SParserErrorInterface* errors) {
  PushFrame(KSObject::AddRef(thisObject), KSObject::AddRef(m_pMachine), 0, true, nullptr);
  KSObject* value = EvaluateSource(text, errors);
  PopFrame();
  return value;
}

// ---------------------------------------------------------------------------
// Class scopes

void KSContext::EnterClassScope(KSClass* cls, KSObject* instance) {
  ClassScope scope{static_cast<KSClass*>(KSObject::AddRef(cls)), KSObject::AddRef(instance), m_pMethodClass,
                   GetFrameCount()};
  m_classScopes.Add(scope);
  PushFrame(KSObject::AddRef(instance), KSObject::AddRef(cls), kAccessPrivate, false, nullptr);
  m_pMethodClass = cls;
}

void KSContext::LeaveClassScope() {
  const uint32_t count = m_classScopes.GetLength();
  if (count == 0) return;
  ClassScope scope = m_classScopes[count - 1];
  m_classScopes.SetLength(count - 1);
  // Frames pushed inside the scope and left open go with it.
  while (GetFrameCount() > scope.frameCount) PopFrame();
  m_pMethodClass = scope.savedMethodClass;
  ReleaseObject(scope.instance);
  ReleaseObject(scope.cls);
}

// ---------------------------------------------------------------------------
// Source positions

int32_t KSContext::LocateSource(const void* code, int32_t position, SString& fileName, SString& lineText,
                                int32_t& offset, int32_t& line) {
  const auto* group = static_cast<const KSParenthesis*>(code);
  const KSScript* script = nullptr;
  for (const KSParenthesis* at = group; at; at = at->GetParent()) {
    if (at->IsKindOf(&KSScript::m_RuntimeClass)) {
      script = static_cast<const KSScript*>(at);
      break;
    }
  }
  if (!script) return 1;
  fileName = script->GetFileName();
  offset = position;
  const SString& source = script->GetSourceText();
  const char16_t* text = source.GetString() ? source.GetString() : u"";
  const int32_t length = static_cast<int32_t>(source.GetTextLength());
  const int32_t at = position < 0 ? 0 : position > length ? length : position;
  int32_t number = 1;
  int32_t begin = 0;
  for (int32_t i = 0; i < at; ++i) {
    if (text[i] == u'\n') {
      ++number;
      begin = i + 1;
    }
  }
  int32_t end = begin;
  while (end < length && text[end] != u'\n' && text[end] != u'\r') ++end;
  lineText = SString(text + begin, static_cast<uint32_t>(end - begin));
  line = number;
  return 0;
}

int32_t KSContext::GetExceptionPosition(SString& fileName, SString& lineText, int32_t& offset, int32_t& line) {
  if (!m_pExceptionCode || !m_bExceptionCodeIsGroup) return 1;
  return LocateSource(m_pExceptionCode, m_nExceptionOffset, fileName, lineText, offset, line);
}

int32_t KSContext::GetCurrentPosition(SString& fileName, SString& lineText, int32_t& offset, int32_t& line) {
  if (!m_pCurrentCode || !m_bCurrentCodeIsGroup) return 1;
  return LocateSource(m_pCurrentCode, m_nCurrentOffset, fileName, lineText, offset, line);
}

}  // namespace Kavren
