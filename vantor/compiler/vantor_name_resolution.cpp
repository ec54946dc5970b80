// Names as values: locals of the nests, members of this and of with
// objects, then the namespaces visible here, the global one last.
#include <algorithm>
#include <string>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

void AddUnique(LCompiler::NamespaceList& list, LNamespace* scope) {
  if (scope && std::find(list.begin(), list.end(), scope) == list.end()) list.push_back(scope);
}

// One more reference to an object the caller does not own.
LPtr<LObject> Held(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LPtr<LObject>(object);
}

}  // namespace

LCompiler::XValue LCompiler::ResolveSymbol(const LString& name, LStringParser* parser, const NamespaceList* namespaces) {
  if (name.empty()) return nullptr;
  if (XValue value = LookupInNests(name)) return value;
  if (XValue self = GetThisValue())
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

LCompiler::XValue LCompiler::LookupMember(const LString& name, const XValue& object) {
  if (!object) return nullptr;
  NamespaceList list;
  if (object->IsKind5WithNamespace()) {
    GetNamespaceList(list, nullptr);
    return LookupInNamespace(name, nullptr, object->m_pNamespace.Ptr(), &list);
  }
  if (LClass* cls = object->GetConstClass()) {
    GetNamespaceList(list, nullptr);
    return LookupInNamespace(name, nullptr, cls, &list);
  }
  // Instance members of objects and structures: not reached yet.
  return nullptr;
}

LCompiler::XValue LCompiler::LookupInNamespace(const LString& name, LStringParser* parser, LNamespace* scope,
                                               const NamespaceList* namespaces) {
  NestingLevel level;
  if (!scope || level.Exceeded()) return nullptr;
  LClass* cls = dynamic_cast<LClass*>(scope);
  {
    std::lock_guard<std::recursive_mutex> lock(scope->GetLock());
    // 1. Elements: constants fold, other statics are read at run time.
    const int64_t index = scope->FindElementAs(name);
    if (index >= 0) {
      LType type;
      scope->GetElementTypeAt(type, index);
      if (CanAccess(cls, type.m_modifiers & 7)) {
        if (type.m_modifiers & modifierConst) {
          if (type.m_modifiers & modifierDeprecated) OnWarning(167, 3, name.c_str(), nullptr);
          LPtr<LObject> element(scope->GetElementAt(index));
          // A primitive constant is held boxed; its value is the box's.
          LValue value(type, element);
          if (type.m_code <= typeDouble) {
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
            value = LValue(type.m_code, word);
            value.m_type = type;
          }
          return std::make_shared<LExprValue>(value);
        }
        auto owner = std::make_shared<LExprValue>(LValue(LType(cls ? cls : nullptr), Held(scope)));
        XValue at = PushConstLong(index);
        auto element = std::make_shared<LExprValue>(type, nullptr, false, false, 0);
        element->SetKindWith(LExprValue::exprElementAt, std::move(owner), std::move(at));
        return element;
      }
    }
    // 3-6. Functions, classes, namespaces, type names.
    if (LFunctionList* functions = scope->GetFunctionListAs(name))
      return std::make_shared<LExprValue>(m_vm ? m_vm->GetFunctionClass() : nullptr, functions);
    if (LClass* found = scope->GetLocalClassAs(name))
      return LExprValue::ConstObject(Held(found));
    if (LNamespace* found = scope->GetLocalObjectAs(name)) {
      auto value = std::make_shared<LExprValue>(found);
      LPtr<LNamespace>::Release(found);
      return value;
    }
    if (LType* type = scope->GetLocalTypeAs(name)) {
      if (type->m_code > typeDouble && type->m_class) {
        if (type->IsConst()) {
          LString text;
          type->GetTypeName(text);
          OnWarning(175, 3, nullptr, text.c_str());
        }
        return LExprValue::ConstObject(Held(type->m_class));
      }
    }
  }
  (void)parser;
  // 8. A class's super class.
  if (cls && cls->GetSuperClass() && cls->GetSuperClass() != cls)
    return LookupInNamespace(name, nullptr, cls->GetSuperClass(), namespaces);
  return nullptr;
}

}  // namespace Vantor
