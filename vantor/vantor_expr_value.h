// The compiler's record of a value it handles while compiling an
// expression, and the stack-like list of such records.
//
// The meanings of the kinds (0-10), of the two further flags and of the
// operand words are the compiler's; here they are only kept and tested.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "vantor/vantor_ptr.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LClass;
class LFunctionList;
class LFunctionObj;
class LNamespace;
class LVirtualMachine;

class LExprValue {
 public:
  using Shared = std::shared_ptr<LExprValue>;

  // What a value stands for.
  enum ExprKind : int32_t {
    exprValue = 0,          // a constant or a value on the stack
    exprDeref = 1,          // the storage the held pointer addresses
    exprFunctionList = 2,   // the overloads of one function name
    exprClassFunctions = 3,  // a member-function name of a class
    exprOperatorDef = 4,    // an operator function of a class
    exprNamespace = 5,      // a namespace or class used as a scope
    exprAddress = 6,        // an address from the two operands
    exprDerefAddress = 7,   // the storage at such an address
    exprElementAt = 8,      // the element of operand 1 at index operand 2
    exprElementAs = 9,      // the element of operand 1 under key operand 2
    exprBoundMethod = 10,   // function operand 2 bound to object operand 1
  };

  // Constructors are out of line: the namespace pointer's class is only
  // declared here. The constant null object.
  LExprValue();
  // The general form: every payload and operand empty; the object's
  // reference handed over is adopted.
  LExprValue(const LType& type, LObject* object, bool constant, bool shareObject, int32_t kind);
  // A primitive of the code holding the 8-byte value.
  LExprValue(int32_t code, uint64_t value, bool constant);
  // A constant holding the value (one more reference to its object).
  explicit LExprValue(const LValue& value);
  // Kind 2, constant: the functions of one name, typed with cls. The shared
  // form keeps the list alive.
  LExprValue(LClass* cls, LFunctionList* functions);
  LExprValue(LClass* cls, std::shared_ptr<LFunctionList> functions);
  // Kind 3, not constant: the indices of one name in searched's table.
  LExprValue(LClass* cls, LClass* searched, const std::vector<int32_t>* indices);
  // Kind 5, constant: the namespace (one more reference) over the null
  // object.
  explicit LExprValue(LNamespace* scope);
  // Every field with references added; a copy is no variable itself.
  LExprValue(const LExprValue& other);
  // The same; this record keeps its own variable flag.
  LExprValue& operator=(const LExprValue& other);
  // Releases the operand trees without recursion: a long operator chain
  // nests as deep as it is long.
  ~LExprValue();

  // A non-constant of the type.
  void SetType(const LType& type);
  void SetConstValue(const LValue& value);

  // Constants of the smallest type holding the value: ubyte, ushort, uint,
  // byte, short, int, else long (never ulong).
  static Shared ConstInteger(int64_t value);
  // Type float holding the double.
  static Shared ConstFloat(double value);
  static Shared ConstDouble(double value);
  // The object's class type holding one more reference to it.
  static Shared ConstObject(const LPtr<LObject>& object);
  // A new String of the machine's String class holding the text.
  static Shared ConstString(LVirtualMachine* machine, const LString& text);

  bool IsMarkedKind() const { return m_kind == exprDeref || m_kind == exprDerefAddress; }
  // 0 -> 1, 6 -> 7; the old kind is returned.
  int32_t MarkKind();
  // 1 -> 0, 7 -> 6; the old kind is returned.
  int32_t UnmarkKind();
  // Storage an assignment may write: kinds 1, 7, 8, 9, a variable, or an
  // address over a variable.
  bool IsStoredKind() const;
  bool IsBelowKind6() const { return m_kind < exprAddress; }
  bool IsKind(int32_t kind) const { return m_kind == kind; }
  bool IsElement() const { return m_kind == exprElementAt || m_kind == exprElementAs; }
  bool IsKind6WithStoredFirst() const { return m_kind == exprAddress && m_spOperand1 && m_spOperand1->m_flagVariable; }
  bool IsKind6WithStoredSecond() const { return m_kind == exprAddress && m_spOperand2 && m_spOperand2->m_flagVariable; }
  // Each kind with the payload it needs.
  bool IsKind2WithList() const { return m_kind == exprFunctionList && m_pFuncList; }
  bool IsKind3WithTable() const { return m_kind == exprClassFunctions && m_pFuncClass && m_pFuncIndices; }
  bool IsKind4WithDef() const { return m_kind == exprOperatorDef && m_pOperatorDef; }
  bool IsKind5WithNamespace() const { return m_kind == exprNamespace && m_pNamespace; }
  bool IsKind10WithOperands() const { return m_kind == exprBoundMethod && m_spOperand1 && m_spOperand2; }
  // An object type with fetch_addr, looked for down the first operands of
  // kinds 6 and 7 (a ring of them ends the search).
  bool IsFetchAddrType() const;
  // The constant flag here and in every operand below.
  bool IsConstExpr() const;
  bool IsShareableConst() const { return m_flagConstExpr && m_flagShareObject; }
  // An object type that is not a fetch_addr pointer.
  bool IsObject() const { return m_value.m_type.m_code > typeDouble && !IsFetchAddrType(); }
  bool IsConstClass() const { return GetConstClass() != nullptr; }
  bool IsConstFunction() const { return GetConstFunction() != nullptr; }
  // For a constant expression of kind below 6 and an object type, its
  // object when a class / a function object, else null (no reference).
  LClass* GetConstClass() const;
  LFunctionObj* GetConstFunction() const;
  // The same without the constant test; the function with a reference.
  LClass* GetObjectClass() const;
  LPtr<LFunctionObj> GetObjectFunction() const;

  int32_t GetKind() const { return m_kind; }
  void SetKind(int32_t kind) { m_kind = kind; }
  bool GetFlag3() const { return m_flagVariable; }
  // A new reference.
  LPtr<LNamespace> GetNamespace() const;
  Shared GetOperand1() const { return m_spOperand1; }
  Shared GetOperand2() const { return m_spOperand2; }
  Shared TakeOperand1() { return std::move(m_spOperand1); }
  Shared TakeOperand2() { return std::move(m_spOperand2); }
  void SetOperand1(Shared operand) { m_spOperand1 = std::move(operand); }
  void SetOperand2(Shared operand) { m_spOperand2 = std::move(operand); }
  // The root operand: down the first operands to the record whose own
  // first is empty; null when this record has no first operand, or when
  // the first operands run in a ring.
  Shared GetInnermostFirst() const;
  // The kind with both operands replaced.
  void SetKindWith(int32_t kind, Shared operand1, Shared operand2);

  // Fields in their order; destruction releases them in reverse: the
  // operands, the namespace, the owned list, then the value.
  LValue m_value;
  bool m_flagConstExpr = true;
  bool m_flagShareObject = false;
  bool m_flagVariable = false;
  // An integer constant made by its value (ConstInteger: a literal, a
  // count), typed by the value's range: folds over such constants compute
  // with the long values they stand for.
  bool m_flagByValue = false;
  int32_t m_kind = exprValue;
  // A pointer standing for a row of an outer data array: the row's element
  // count (0: none), so an index into it is checked against the row.
  int64_t m_rowLength = 0;
  LFunctionList* m_pFuncList = nullptr;
  std::shared_ptr<LFunctionList> m_spFuncList;
  LClass* m_pFuncClass = nullptr;
  const std::vector<int32_t>* m_pFuncIndices = nullptr;  // owned by the class's function table
  const void* m_pOperatorDef = nullptr;  // a class's unary or binary operator record
  LPtr<LNamespace> m_pNamespace;
  Shared m_spOperand1;
  Shared m_spOperand2;
};

// The expression value list of the compiler.
class LExprValueList : public std::vector<LExprValue::Shared> {
 public:
  const LExprValue::Shared& Push(LExprValue::Shared value);
  const LExprValue::Shared& PushBoolean(bool value);
  const LExprValue::Shared& PushLong(int64_t value);
  const LExprValue::Shared& PushDouble(double value);
  // A constant of the type holding the object's reference handed over.
  const LExprValue::Shared& PushConst(const LType& type, LObject* object);
  // A non-constant of the type.
  const LExprValue::Shared& PushType(const LType& type);

  int32_t GetCount() const { return static_cast<int32_t>(size()); }
  int32_t GetReverseIndex(int32_t index) const { return GetCount() - index - 1; }
  // The first index holding that very record, or -1.
  int32_t IndexOf(const LExprValue* value) const;
  int32_t ReverseIndexOf(const LExprValue* value) const;
  bool IsSameAs(const LExprValueList& other) const { return static_cast<const std::vector<LExprValue::Shared>&>(*this) == other; }
  // Removes n records from the end (all when fewer).
  void Pop(int32_t n);
  // Clears, until none is left, every slot whose record nothing else
  // holds; returns the number of empty slots at the end.
  int32_t PurgeUnshared();
};

}  // namespace Vantor
