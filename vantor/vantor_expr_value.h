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

class LFunctionObj;
class LVirtualMachine;

class LExprValue {
 public:
  using Shared = std::shared_ptr<LExprValue>;

  // A constant of kind 0 with a null object value.
  LExprValue() = default;
  // Every operand empty; the object's reference handed over is adopted.
  LExprValue(const LType& type, LObject* object, bool constant, bool flag2, int32_t kind)
      : m_value(type, object), m_constant(constant), m_flag2(flag2), m_kind(kind) {}
  LExprValue(const LExprValue&) = default;
  LExprValue& operator=(const LExprValue&) = default;
  // Releases the operand trees without recursion: a long operator chain
  // nests as deep as it is long.
  ~LExprValue();

  // A non-constant of the type.
  void SetType(const LType& type);
  void SetConstValue(const LValue& value);

  // Constants of the smallest type holding the value: ubyte, ushort, uint,
  // byte, short, int, else long.
  static Shared ConstInteger(int64_t value);
  static Shared ConstFloat(double value);
  static Shared ConstDouble(double value);
  // The object's class type holding one more reference to it.
  static Shared ConstObject(const LPtr<LObject>& object);
  // A new String of the machine's String class holding the text.
  static Shared ConstString(LVirtualMachine* machine, const LString& text);

  bool IsMarkedKind() const { return m_kind == 1 || m_kind == 7; }
  // 0 -> 1, 6 -> 7; the old kind is returned.
  int32_t MarkKind();
  // 1 -> 0, 7 -> 6; the old kind is returned.
  int32_t UnmarkKind();
  bool IsStoredKind() const;
  bool IsBelowKind6() const { return m_kind < 6; }
  bool IsKind(int32_t kind) const { return m_kind == kind; }
  bool IsKind8Or9() const { return m_kind == 8 || m_kind == 9; }
  bool IsKind6WithStoredFirst() const { return m_kind == 6 && m_first && m_first->m_flag3; }
  bool IsKind6WithStoredSecond() const { return m_kind == 6 && m_second && m_second->m_flag3; }
  bool IsKind10WithOperands() const { return m_kind == 10 && m_first && m_second; }
  bool IsKind2WithWord() const { return m_kind == 2 && m_word2 != 0; }
  bool IsKind3WithWords() const { return m_kind == 3 && m_word3a != 0 && m_word3b != 0; }
  bool IsKind4WithWord() const { return m_kind == 4 && m_word4 != 0; }
  bool IsKind5WithObject() const { return m_kind == 5 && m_object; }
  // An object type with fetch_addr, looked for down the first operands of
  // kinds 6 and 7.
  bool IsFetchAddrType() const;
  // The constant flag here and in every operand below.
  bool IsConstExpr() const;
  bool IsConstWithFlag2() const { return m_constant && m_flag2; }
  bool IsObjectWithoutFetchAddr() const { return m_value.m_type.m_code > typeDouble && !IsFetchAddrType(); }
  // A constant expression of kind below 6 whose object is a class object,
  // or a function object.
  bool IsConstClass() const { return GetConstClass() != nullptr; }
  bool IsConstFunction() const { return GetConstFunction() != nullptr; }
  // That object, else null (no reference added).
  LClass* GetConstClass() const;
  LFunctionObj* GetConstFunction() const;

  int32_t GetKind() const { return m_kind; }
  void SetKind(int32_t kind) { m_kind = kind; }
  bool GetFlag3() const { return m_flag3; }
  // A new reference.
  LPtr<LObject> GetObject() const { return m_object; }
  const Shared& GetFirst() const { return m_first; }
  const Shared& GetSecond() const { return m_second; }
  Shared TakeFirst() { return std::move(m_first); }
  Shared TakeSecond() { return std::move(m_second); }
  void SetFirst(Shared first) { m_first = std::move(first); }
  void SetSecond(Shared second) { m_second = std::move(second); }
  // Down the first operands to the record whose own first is empty; null
  // when this record has no first operand.
  Shared GetInnermostFirst() const;
  void SetKindWith(int32_t kind, Shared first, Shared second);

  // Fields in their order; destruction releases them in reverse: the
  // operands, the object, the shared pointer, then the value.
  LValue m_value;
  bool m_constant = true;
  bool m_flag2 = false;
  bool m_flag3 = false;
  int32_t m_kind = 0;
  uint32_t m_word2 = 0;
  std::shared_ptr<Object> m_shared;
  uint32_t m_word3a = 0;
  uint32_t m_word3b = 0;
  uint32_t m_word4 = 0;
  LPtr<LObject> m_object;
  Shared m_first;
  Shared m_second;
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
