// Names as values: locals of the nests, members of this and of with
// objects, then the namespaces visible here, the global one last.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_instances.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

void AddUnique(LCompiler::NamespaceList& list, LNamespace* scope) {
  if (scope && std::find(list.begin(), list.end(), scope) == list.end()) list.push_back(scope);
}

// One more reference to an object the caller does not own.
template <class T = LObject>
LPtr<T> Held(T* object) {
  LPtr<T>::AddRef(object);
  return LPtr<T>(object);
}

}  // namespace

LCompiler::XValue LCompiler::ResolveSymbol(const LString& name, LStringParser* parser, const NamespaceList* namespaces) {
  if (name.empty()) return nullptr;
  if (XValue value = LookupInNests(name)) return value;
  // "this" as the nests give it: a structure's is its pointer with the
  // hidden offset.
  if (XValue self = LookupInNests(u"this"))
    if (XValue value = LookupMember(name, self)) return value;
  NamespaceList list;
  if (m_pCtx) {
    for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
      AddUnique(list, nest->m_pNamespace.Ptr());
      for (LNamespace* scope : nest->m_arrayUsing) AddUnique(list, scope);
      if (nest->m_type == CodeNest::nestWith && nest->m_xvalObject)
        if (XValue value = LookupMember(name, nest->m_xvalObject)) return value;
    }
  }
  if (namespaces)
    for (LNamespace* scope : *namespaces) AddUnique(list, scope);
  LNamespace* global = m_vm ? m_vm->m_globalNamespace.Ptr() : nullptr;
  for (LNamespace* scope : list) {
    for (LNamespace* outer = scope; outer && outer != global; outer = outer->GetParent())
      if (XValue value = LookupInNamespace(name, parser, outer, &list)) return value;
  }
  return global ? LookupInNamespace(name, parser, global, &list) : nullptr;
}

LCompiler::XValue LCompiler::LookupInNests(const LString& name) {
  if (!m_pCtx) return nullptr;
  for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
    if (nest->m_pLocalVars) {
      if (auto variable = nest->m_pLocalVars->GetLocalVarAs(name)) {
        if (variable->m_storage == LLocalVar::storagePointer) {
          auto address = std::make_shared<LExprValue>(variable->m_value.m_type, nullptr, false, false, 0);
          address->SetKindWith(LExprValue::exprAddress, variable, GetLocalVarAt(FindLocalVarOf(variable) + 2));
          return address;
        }
        // A structure or data array in the frame: the address of its data.
        if (variable->m_storage == LLocalVar::storageBuffer) return LoadValue(variable);
        return variable;
      }
    }
    if (nest->m_type == CodeNest::nestWith && nest->m_xvalObject) {
      if (XValue value = LookupMember(name, nest->m_xvalObject)) return value;
      if (LClass* cls = ClassOfValue(nest->m_xvalObject)) {
        NamespaceList list;
        GetNamespaceList(list, nullptr);
        if (XValue value = LookupInNamespace(name, nullptr, cls, &list)) return value;
      }
    }
    if (nest->m_pNamespace) {
      NamespaceList list;
      GetNamespaceList(list, nullptr);
      if (XValue value = LookupInNamespace(name, nullptr, nest->m_pNamespace.Ptr(), &list)) return value;
    }
  }
  return nullptr;
}

void LCompiler::GetNamespaceList(NamespaceList& list, const NamespaceList* extra) const {
  if (m_pCtx) {
    for (const CodeNest* nest = m_pCtx->m_pNest.get(); nest; nest = nest->m_pParent.get()) {
      if (nest->m_type == CodeNest::nestWith && nest->m_xvalObject) AddUnique(list, ClassOfValue(nest->m_xvalObject));
      AddUnique(list, nest->m_pNamespace.Ptr());
      for (LNamespace* scope : nest->m_arrayUsing) AddUnique(list, scope);
    }
    if (m_pCtx->m_pPrototype) AddUnique(list, m_pCtx->m_pPrototype->m_ownerClass);
  }
  if (extra)
    for (LNamespace* scope : *extra) AddUnique(list, scope);
}

namespace {

// A constant of an element held by a namespace or an object: a primitive is
// held boxed and its constant is the box's value in the slot form of the
// element's code.
LCompiler::XValue ConstantOfElement(const LType& type, const LPtr<LObject>& element) {
  if (type.m_code > typeDouble) {
    auto value = std::make_shared<LExprValue>(type, element.Ptr(), true, false, LExprValue::exprValue);
    LPtr<LObject>::AddRef(element.Ptr());
    return value;
  }
  int64_t integer = 0;
  double number = 0.0;
  uint64_t word = 0;
  if (type.m_code == typeFloat || type.m_code == typeDouble) {
    if (element) element->AsDouble(number);
    __builtin_memcpy(&word, &number, sizeof word);
  } else {
    if (element) element->AsInteger(integer);
    word = uint64_t(integer);
  }
  LValue value(type.m_code, word);
  value.m_type = type;
  return std::make_shared<LExprValue>(value);
}

// The const bit of a value's type, or of the structure its pointer class
// points at.
bool IsConstTarget(const LType& type) {
  if (type.IsConst()) return true;
  const auto* pointer = dynamic_cast<const LPointerClass*>(type.m_class);
  return pointer && pointer->GetElementTypeRef().IsConst();
}

}  // namespace

LCompiler::XValue LCompiler::LookupMember(const LString& name, const XValue& object) {
  if (!object) return nullptr;
  NestingLevel level;
  if (level.Exceeded()) return nullptr;
  // A member of a member chain deeper than the nesting bound would be
  // loaded by recursion as deep as the chain: refused.
  int32_t depth = 0;
  for (const LExprValue* part = object.get(); part; part = part->m_spOperand1.get()) {
    if (++depth > kMaxNesting) {
      OnError(msgTooComplex, nullptr, nullptr);
      return nullptr;
    }
  }
  NamespaceList list;
  // 1. Namespaces and classes named as values: their static members.
  if (object->IsKind5WithNamespace()) {
    GetNamespaceList(list, nullptr);
    return LookupInNamespace(name, nullptr, object->m_pNamespace.Ptr(), &list);
  }
  if (LClass* cls = object->GetConstClass()) {
    GetNamespaceList(list, nullptr);
    return LookupInNamespace(name, nullptr, cls, &list);
  }
  // 2-3. Primitives have no members; a reference must decay to a pointer.
  if (object->m_value.m_type.m_code <= typeDouble) return nullptr;
  XValue v = object;
  if (v->IsMarkedKind()) {
    // Decayed in a copy: the caller's value keeps its reference form.
    v = DecayToPointer(std::make_shared<LExprValue>(*object));
    if (!v || v->IsMarkedKind()) return nullptr;
  }
  const LType type = v->m_value.m_type;
  // 4. The class: a structure pointer's structure, const from the pointer.
  LClass* cls = ClassOfValue(v);
  if (!cls) return nullptr;
  const bool constant = IsConstTarget(type);
  const bool constObject = v->IsConstExpr() && v->m_kind == LExprValue::exprValue;
  LObject* holder = constObject ? v->m_value.m_object.Ptr() : nullptr;
  const auto warnDeprecated = [&](const LType& member) {
    if (member.m_modifiers & modifierDeprecated) OnWarning(msgDeprecatedVariable, 3, name.c_str(), nullptr);
  };
  // 5. An element of a constant object, as a constant.
  if (holder && !type.IsPointer()) {
    const int64_t index = holder->FindElementAs(name);
    if (index >= 0) {
      LType member;
      holder->GetElementTypeAs(member, name);
      if (CanAccess(cls, member.m_modifiers & 7)) {
        warnDeprecated(member);
        LPtr<LObject> element(holder->GetElementAt(index));
        if (constant) member.m_modifiers |= modifierConst;
        return ConstantOfElement(member, element);
      }
    }
  }
  // 6. An object member of the instances: the element of v at its index in
  // the prototype object (instances are clones of it).
  if (!type.IsPointer()) {
    LPtr<LObject> prototype(cls->GetPrototypeObject());
    const int64_t index = prototype ? prototype->FindElementAs(name) : -1;
    if (index >= 0) {
      LType member;
      prototype->GetElementTypeAt(member, index);
      if (CanAccess(cls, member.m_modifiers & 7)) {
        warnDeprecated(member);
        if (constant) member.m_modifiers |= modifierConst;
        auto element = std::make_shared<LExprValue>(member, nullptr, false, false, LExprValue::exprValue);
        element->SetKindWith(LExprValue::exprElementAt, v, PushConstLong(index));
        return element;
      }
    }
  }
  // 7. A member laid out by value: the storage at its byte offset.
  LArrangement::Element element;
  bool laidOut;
  {
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    laidOut = cls->GetPrototypeArrangement().GetElement(element, name);
  }
  if (laidOut && CanAccess(cls, element.type.m_modifiers & 7)) {
    warnDeprecated(element.type);
    XValue base = v;
    if (holder && !type.IsPointer()) {
      // A constant object's data is read through its own buffer pointer.
      LPtr<LPointerObj> buffer(holder->GetBufferPointer());
      if (!buffer) return nullptr;
      const LType pointerType(buffer->m_class);
      base = std::make_shared<LExprValue>(pointerType, buffer.Detach(), true, false, LExprValue::exprValue);
    }
    auto member = std::make_shared<LExprValue>(MemberTypeOf(element.type, constant ? modifierConst : 0), nullptr,
                                               v->IsConstExpr(), false, LExprValue::exprValue);
    member->SetKindWith(LExprValue::exprDerefAddress, std::move(base), LExprValue::ConstInteger(element.offset));
    return DecayToPointer(member);
  }
  // 8-9. Methods: the class's functions of the name bound to v (a structure
  // pointer's methods are its structure's).
  {
    std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
    const std::vector<int32_t>* indices = cls->GetFunctionTable().FindVariation(name);
    if (indices && !indices->empty()) {
      LClass* functionClass = m_vm ? m_vm->GetFunctionClass() : nullptr;
      auto functions = std::make_shared<LExprValue>(functionClass, cls, indices);
      auto bound = std::make_shared<LExprValue>(LType(functionClass), nullptr, false, false, LExprValue::exprValue);
      bound->SetKindWith(LExprValue::exprBoundMethod, v, std::move(functions));
      return bound;
    }
  }
  // 10. The static members of the class.
  GetNamespaceList(list, nullptr);
  return LookupInNamespace(name, nullptr, cls, &list);
}

LCompiler::XValue LCompiler::LookupInNamespace(const LString& name, LStringParser* parser, LNamespace* scope,
                                               const NamespaceList* namespaces) {
  NestingLevel level;
  if (!scope || level.Exceeded()) return nullptr;
  // Steps 1-7 in one namespace or class.
  const auto lookupLocal = [&](LNamespace* current) -> XValue {
    LClass* cls = dynamic_cast<LClass*>(current);
    LGenericDecl generic;
    bool isGeneric = false;
    {
      std::lock_guard<std::recursive_mutex> lock(current->GetLock());
      // 1. Elements: constants fold, other statics are read at run time.
      const int64_t index = current->FindElementAs(name);
      if (index >= 0) {
        LType type;
        current->GetElementTypeAt(type, index);
        if (CanAccess(cls, type.m_modifiers & 7)) {
          if (type.m_modifiers & modifierConst) {
            if (type.m_modifiers & modifierDeprecated) OnWarning(msgDeprecatedVariable, 3, name.c_str(), nullptr);
            return ConstantOfElement(type, LPtr<LObject>(current->GetElementAt(index)));
          }
          auto owner = std::make_shared<LExprValue>(LValue(LType(cls), Held<LObject>(current)));
          XValue at = PushConstLong(index);
          auto element = std::make_shared<LExprValue>(type, nullptr, false, false, 0);
          element->SetKindWith(LExprValue::exprElementAt, std::move(owner), std::move(at));
          return element;
        }
      }
      // 2. Static data laid out in the namespace's buffer.
      LArrangement::Element data;
      if (current->m_staticArrangement.GetElement(data, name) && CanAccess(cls, data.type.m_modifiers & 7)) {
        if (std::shared_ptr<LArrayBufStorage> buffer = current->m_staticArrangement.GetBuffer()) {
          if (data.type.m_modifiers & modifierDeprecated) OnWarning(msgDeprecatedVariable, 3, name.c_str(), nullptr);
          return MakeConstPointer(data.type, std::move(buffer), uint32_t(data.offset), uint32_t(data.bytes));
        }
      }
      // 3-6. Functions, classes, namespaces, type names.
      if (LFunctionList* functions = current->GetFunctionListAs(name))
        return std::make_shared<LExprValue>(m_vm ? m_vm->GetFunctionClass() : nullptr, functions);
      if (LClass* found = current->GetLocalClassAs(name)) return LExprValue::ConstObject(Held<LObject>(found));
      if (LNamespace* found = current->GetLocalObjectAs(name)) {
        auto value = std::make_shared<LExprValue>(found);
        LPtr<LNamespace>::Release(found);
        return value;
      }
      if (LType* type = current->GetLocalTypeAs(name)) {
        if (type->m_code > typeDouble && type->m_class) {
          if (type->IsConst()) {
            LString text;
            type->GetTypeName(text);
            OnWarning(msgConstIgnored, 3, nullptr, text.c_str());
          }
          return LExprValue::ConstObject(Held<LObject>(type->m_class));
        }
      }
      // 7. A generic class, instantiated outside the lock (its body may be
      // compiled into this namespace).
      if (parser) {
        if (LGenericDecl* found = current->GetLocalGenericAs(name)) {
          generic = *found;
          isGeneric = true;
        }
      }
    }
    if (isGeneric) {
      LPtr<LNamespace> instance = InstantiateGeneric(*parser, name, generic, namespaces);
      if (auto* instanceClass = dynamic_cast<LClass*>(instance.Ptr())) return LExprValue::ConstObject(Held<LObject>(instanceClass));
      if (instance) return std::make_shared<LExprValue>(instance.Ptr());
    }
    return nullptr;
  };
  // 8. A class's super class (its whole search), then its interfaces in
  // order: a walk that visits each class once, so diamonds of interfaces
  // cost no more than their classes.
  std::vector<LNamespace*> pending{scope};
  std::unordered_set<LNamespace*> seen;
  while (!pending.empty()) {
    LNamespace* current = pending.back();
    pending.pop_back();
    if (!current || !seen.insert(current).second) continue;
    if (XValue value = lookupLocal(current)) return value;
    if (auto* cls = dynamic_cast<LClass*>(current)) {
      std::lock_guard<std::recursive_mutex> lock(cls->GetLock());
      const std::vector<LClass*>& interfaces = cls->GetImplementClasses();
      for (auto it = interfaces.rbegin(); it != interfaces.rend(); ++it) pending.push_back(*it);
      if (cls->GetSuperClass() != cls) pending.push_back(cls->GetSuperClass());
    }
  }
  return nullptr;
}

LPtr<LNamespace> LCompiler::InstantiateGeneric(LStringParser& parser, const LString& name, const LGenericDecl& generic,
                                               const NamespaceList* namespaces) {
  const uint32_t start = parser.GetIndex();
  std::vector<LType> arguments;
  LString instanceName;
  if (!parser.ParseGenericArgs(arguments, instanceName, false, name, m_vm, namespaces)) {
    parser.SeekIndex(start);
    return LPtr<LNamespace>();
  }
  // An instance already made is reused.
  if (LNamespace* existing = FindGenericInstance(generic, instanceName)) return LPtr<LNamespace>(existing);
  return LPtr<LNamespace>(LNamespace::InstantiateGeneric(generic, arguments, this));
}

}  // namespace Vantor
