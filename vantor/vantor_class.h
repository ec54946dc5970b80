// Class objects: every class of the language, built-in or declared in a
// script, at run time. A class is a namespace (its static members and
// nested types) that adds its bases, its function tables, the layout and
// default image of its instance fields, a prototype object that instances
// are cloned from, and its operators.
//
// Bases, interfaces, the finalizer and the two caches are plain pointers:
// classes live in the namespace tree, which outlives the links between
// them. The function objects, the prototype object and the default image
// are owned (counted or shared).
#pragma once
#include <map>
#include <vector>

#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_operator.h"

namespace Vantor {

class LClass : public LNamespace {
 public:
  // classOfClass: the class of this class object (the machine's Class).
  LClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name);
  // Shares the prototype object and the default image, counts the function
  // objects again; both flags start at 0.
  LClass(const LClass& other);
  ~LClass() override;

  LObject* CloneObject() override;
  LObject* DuplicateObject() override;

  // 1 when this class is the given one or derives from or implements it.
  virtual int32_t IsInstanceOf(LClass* other);
  // Runs the finalizer of an object whose count reached zero; nothing until
  // contexts can call functions.
  virtual void DisposeObject(LObject* object);
  // Registers the native members; nothing for a plain class.
  virtual void ImplementClass() {}

  LClass* GetSuperClass() const { return m_superClass; }
  const std::vector<LClass*>& GetImplementClasses() const { return m_implementClasses; }
  LArrangementBuffer& GetPrototypeArrangement() { return m_prototypeArrangement; }
  // With a reference added.
  LObject* GetPrototypeObject() const;
  // Takes a reference of its own to object, then releases the previous one.
  void SetPrototypeObject(LObject* object);
  bool IsCompleted() const { return m_completed != 0; }
  // The own name up to its first "<" (the whole name when it has none or
  // begins with one).
  void GetGenericName(LString& name) const;

  uint8_t m_completed = 0;
  uint8_t m_generated = 0;
  LClass* m_superClass = nullptr;
  std::vector<LClass*> m_implementClasses;
  LFunctionTable m_functionTable;
  std::map<LClass*, LFunctionTable> m_baseFunctionTables;
  LFunctionObj* m_finalizer = nullptr;
  LPtr<LObject> m_prototypeObject;
  LArrangementBuffer m_prototypeArrangement;
  int32_t m_instanceDataSize = 0;
  LClass* m_arrayClassCache = nullptr;
  LClass* m_mapClassCache = nullptr;
  std::vector<LUnaryOperator> m_unaryOperators;
  std::vector<LBinaryOperator> m_binaryOperators;
};

// Whether cls or one of its super classes is a class object of kind T (the
// rule of the type predicates: a kind or a class derived from it).
template <class T>
bool IsClassOfKind(const LClass* cls) {
  for (; cls; cls = cls->m_superClass) {
    if (dynamic_cast<const T*>(cls)) return true;
  }
  return false;
}

}  // namespace Vantor
