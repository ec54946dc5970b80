// Class objects: every class of the language, built-in or declared in a
// script, at run time. A class is a namespace (its static members and
// nested types) that adds its bases, its function tables, the layout and
// default image of its instance fields, a prototype object that instances
// are cloned from, and its operators.
//
// Bases, interfaces, the finalizer and the two caches are plain pointers:
// classes live in the namespace tree, which outlives the links between
// them. The function objects, the prototype object and the default image
// are owned (counted or shared). The base graph never has a cycle: deriving
// from or implementing a class that already derives from this one is
// refused (msgCircularInterface), so every walk over it ends; the walks
// still visit each class once, so interface diamonds cost linear time.
//
// Class-building errors go to the thread's current compiler (without one,
// to the current context as an exception); warnings only to the compiler.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_function_table.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_operator.h"

namespace Vantor {

struct LNativeClassDesc;
struct LNativeFuncDesc;
struct LNativeOperatorDesc;
struct LNativeVariableDesc;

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
  // Also empties the instance layout, the function tables, the prototype
  // object and the operators; bases and flags stay.
  void ReleaseNamespace() override;

  // 1 when this class is the given one or derives from or implements it;
  // the first non-zero answer of the bases, super class first.
  virtual int32_t IsInstanceOf(LClass* other);
  // The own table for this class, the table kept for a base, else null.
  virtual LFunctionTable* GetFunctionTableOf(LClass* cls);
  // The prototype object's clone, else a plain object of this class; null
  // when memory runs out.
  virtual LObject* NewInstance();
  // Runs the finalizer of an object whose count reached zero; nothing until
  // contexts can call functions.
  virtual void DisposeObject(LObject* object);
  // Errors msgMultipleInheritance, msgUndefinedSuperClass and
  // msgCircularInterface refuse (false, nothing changed); so does
  // msgClassDefinitionFailed for a layout that would pass 2^31-1 bytes.
  virtual bool AddSuperClass(LClass* superClass);
  // msgUndefinedSuperClass and msgCircularInterface refuse;
  // msgInterfaceHasMembers is reported and the interface still added.
  virtual bool AddImplementClass(LClass* interfaceClass);
  // Registers the native members; nothing for a plain class.
  virtual void ImplementClass() {}
  // Makes the default images, binds "finalize", sets the completed flag.
  virtual void CompleteClass();
  // Takes a reference of its own to object, then releases the previous one.
  virtual void SetPrototypeObject(LObject* object);
  // Operators: see vantor_operator.h.
  virtual LUnaryOperator* FindUnaryOperator(int32_t code, uint32_t access);
  virtual LBinaryOperator* FindBinaryOperator(int32_t code, const LType& rightType, uint32_t access);
  virtual void AddUnaryOperator(int32_t code, const LType& resultType, LUnaryOperatorRoutine routine, int32_t extra,
                                uint8_t operatorFlag, uint8_t constSafe, const char16_t* description);
  virtual void AddBinaryOperator(int32_t code, const LType& resultType, const LType& rightType,
                                 LBinaryOperatorRoutine routine, int32_t extra, uint8_t operatorFlag,
                                 uint8_t constSafe, const char16_t* description);
  // At most one unary record per code: a record of the same code goes.
  void StoreUnaryOperator(const LUnaryOperator& record);
  // The same code and right type (matchType when given): replaced at the
  // end; the same code and another right type of another owner: inserted
  // before it.
  void StoreBinaryOperator(const LBinaryOperator& record, const LType* matchType = nullptr);

  // Native descriptions, loaded with a temporary compiler current on the
  // thread (the previous one restored on every way out): the comment, the
  // variables, the member functions, the static functions, the operators.
  void ImplementNativeClass(const LNativeClassDesc& description);
  // Loads the Object description into this class.
  void ImplementObjectClass();
  // A member function table alone, each function added with AddFunction.
  void AddNativeFunctions(const LNativeFuncDesc* table);
  void AddNativeVariables(const LNativeVariableDesc* table, const std::vector<LNamespace*>* extraScopes);
  void AddNativeOperators(const LNativeOperatorDesc* table, const std::vector<LNamespace*>* extraScopes);
  // Ready records, count at most (a code of -1 ends them early); a record
  // without owner becomes this class's.
  void AddNativeUnaryOperatorTable(const LUnaryOperator* records, int32_t count);
  void AddNativeBinaryOperatorTable(const LBinaryOperator* records, int32_t count);

  // Adds a member function: replaces an equal one, hides one that differs
  // only in its return type, else appends; then overrides in every base
  // table. result names the replaced function and the index.
  void AddFunction(LFunctionTable::AddResult& result, const std::u16string& name, LFunctionObj* function,
                   const LPrototype* match = nullptr);
  // msgCircularInterface when cls already derives from this class,
  // msgUndefinedSuperClass when it is incomplete; else true.
  bool CanDeriveFrom(LClass* cls);
  // Takes in the interface's base tables and functions (warning
  // msgReturnTypeMismatch for a return-type mismatch).
  void MergeImplementedFunctions(LClass* interfaceClass);
  // Lays base's members after target's at base's alignment, its default
  // bytes copied to the same offset; warning msgMemberNameClash for each
  // member name already held (the base's member wins). False, nothing changed, when the
  // size or buffer would pass 2^31-1 bytes.
  static bool InheritArrangement(LArrangementBuffer& target, const LArrangementBuffer& base);
  // Whether a function of the own table is abstract.
  bool HasAbstractFunction() const;

  LClass* GetSuperClass() const { return m_superClass; }
  const std::vector<LClass*>& GetImplementClasses() const { return m_implementClasses; }
  LFunctionTable& GetFunctionTable() { return m_functionTable; }
  LArrangementBuffer& GetPrototypeArrangement() { return m_prototypeArrangement; }
  // With a reference added.
  LObject* GetPrototypeObject() const;
  bool IsCompleted() const { return m_completed != 0; }
  // The own name up to its first "<" (the whole name when it has none or
  // begins with one).
  void GetGenericName(LString& name) const;
  // The arrangement size rounded to its unit, then to its largest alignment.
  void UpdateInstanceDataSize();

  uint8_t m_completed = 0;
  uint8_t m_generated = 0;
  LClass* m_superClass = nullptr;
  std::vector<LClass*> m_implementClasses;
  LFunctionTable m_functionTable;
  // This class's view of each base's table (its overrides at the base's
  // indices). Views are shared with the base class (and copies of this
  // class) until one changes them, so a chain of classes keeps one table
  // per class that overrides, not a copy of every base's at every level.
  std::map<LClass*, std::shared_ptr<LFunctionTable>> m_baseFunctionTables;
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
