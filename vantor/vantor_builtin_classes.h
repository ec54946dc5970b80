// The class objects of the built-in classes. Each is its own subclass of
// LClass, so a kind test is a test of the class object's own type: the
// StringBuf class is not a String class object, although the script class
// StringBuf derives from String. Their native members come with their
// ImplementClass.
#pragma once
#include <memory>

#include "vantor/vantor_class.h"

namespace Vantor {

class LPrototype;

// Declares a class kind without fields of its own.
#define VANTOR_PLAIN_CLASS_KIND(Name)                                            \
  class Name : public LClass {                                                   \
   public:                                                                       \
    using LClass::LClass;                                                        \
    Name(const Name& other) = default;                                           \
    LObject* CloneObject() override { return new Name(*this); }                  \
    LObject* DuplicateObject() override { return new Name(*this); }              \
    void ImplementClass() override;                                              \
  };

VANTOR_PLAIN_CLASS_KIND(LClassClass)
VANTOR_PLAIN_CLASS_KIND(LIntegerClass)
VANTOR_PLAIN_CLASS_KIND(LDoubleClass)
VANTOR_PLAIN_CLASS_KIND(LStringClass)
VANTOR_PLAIN_CLASS_KIND(LStringBufClass)
VANTOR_PLAIN_CLASS_KIND(LGenericObjClass)
VANTOR_PLAIN_CLASS_KIND(LNativeObjClass)
VANTOR_PLAIN_CLASS_KIND(LExceptionClass)

#undef VANTOR_PLAIN_CLASS_KIND

// "Array" and the array classes of an element class (null: the generic
// Array).
class LArrayClass : public LClass {
 public:
  LArrayClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name,
              LClass* elementClass)
      : LClass(machine, parent, classOfClass, name), m_elementClass(elementClass) {
    LPtr<LClass>::AddRef(elementClass);
    m_elementHold = elementClass;
  }
  LArrayClass(const LArrayClass& other) = default;
  ~LArrayClass() override;
  // Also lets the element class go (torn down with the machine).
  void ReleaseNamespace() override;
  LObject* CloneObject() override { return new LArrayClass(*this); }
  LObject* DuplicateObject() override { return new LArrayClass(*this); }
  void ImplementClass() override;
  LClass* GetElementClass() const { return m_elementClass; }
  // Covariant: an array of C is an array of every base of C.
  int32_t IsInstanceOf(LClass* other) override;
  LClass* m_elementClass;
  // The element class lives as long as its array class.
  LPtr<LClass> m_elementHold;
};

// "Map" and the map classes of an element class.
class LMapClass : public LClass {
 public:
  LMapClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name,
            LClass* elementClass)
      : LClass(machine, parent, classOfClass, name), m_elementClass(elementClass) {
    LPtr<LClass>::AddRef(elementClass);
    m_elementHold = elementClass;
  }
  LMapClass(const LMapClass& other) = default;
  ~LMapClass() override;
  // Also lets the element class go (torn down with the machine).
  void ReleaseNamespace() override;
  LObject* CloneObject() override { return new LMapClass(*this); }
  LObject* DuplicateObject() override { return new LMapClass(*this); }
  void ImplementClass() override;
  LClass* GetElementClass() const { return m_elementClass; }
  int32_t IsInstanceOf(LClass* other) override;
  LClass* m_elementClass;
  LPtr<LClass> m_elementHold;
};

// "Function" and the function classes of a prototype (null: the generic
// Function).
class LFunctionClass : public LClass {
 public:
  LFunctionClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name,
                 std::shared_ptr<LPrototype> prototype)
      : LClass(machine, parent, classOfClass, name), m_prototype(std::move(prototype)) {}
  LFunctionClass(const LFunctionClass& other) = default;
  LObject* CloneObject() override { return new LFunctionClass(*this); }
  LObject* DuplicateObject() override { return new LFunctionClass(*this); }
  // Any function class is a "Function"; two with prototypes only when the
  // prototypes are equivalent.
  int32_t IsInstanceOf(LClass* other) override;
  void ReleaseNamespace() override;
  // With a prototype: the constructor "<init>" taking the captured
  // variables' types; nothing for the generic Function.
  void ImplementClass() override;
  std::shared_ptr<LPrototype> m_prototype;
};

// "Task" and the task classes of a result type.
class LTaskClass : public LClass {
 public:
  LTaskClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name,
             const LType& resultType)
      : LClass(machine, parent, classOfClass, name), m_resultType(resultType) {}
  LTaskClass(const LTaskClass& other) = default;
  LObject* CloneObject() override { return new LTaskClass(*this); }
  LObject* DuplicateObject() override { return new LTaskClass(*this); }
  void ImplementClass() override;
  LType m_resultType;
};

// "Thread" and the thread classes of a result type.
class LThreadClass : public LClass {
 public:
  LThreadClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name,
               const LType& resultType)
      : LClass(machine, parent, classOfClass, name), m_resultType(resultType) {}
  LThreadClass(const LThreadClass& other) = default;
  LObject* CloneObject() override { return new LThreadClass(*this); }
  LObject* DuplicateObject() override { return new LThreadClass(*this); }
  void ImplementClass() override;
  LType m_resultType;
};

// Classes registered and derived together, then implemented and completed
// together: every class of a batch has its base before the first of them
// is implemented.
class LClassBatch {
 public:
  explicit LClassBatch(LNamespace* scope) : m_scope(scope) {}
  // Registers cls under its own name (the namespace takes a reference),
  // derives it from baseClass and lists it.
  void Add(LClass* cls, LClass* baseClass);
  // Derives and lists only.
  void AddDerived(LClass* cls, LClass* baseClass);
  // ImplementClass and CompleteClass of each in order; the list empties.
  void CompleteAll();
  const std::vector<LClass*>& GetClasses() const { return m_classes; }

 private:
  LNamespace* m_scope;
  std::vector<LClass*> m_classes;
};

}  // namespace Vantor
