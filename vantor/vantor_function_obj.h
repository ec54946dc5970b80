// Script function objects and their prototypes (signatures).
//
// A function object is a counted script object; its prototype is shared by
// a standard shared pointer, so a hidden copy of a function (access 4) has
// its own copied prototype while the original keeps its own. A function is
// implemented either by compiled code (a code buffer and an entry index) or
// by a native entry (a callable over one LNativeFunc); the compile-time
// flag marks a native that the compiler may evaluate on constants and is
// cleared whenever a native is bound by name.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vantor/vantor_script_object.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LCodeBuffer;
class LContext;
class LNamespace;

// A native method: reads its arguments from the context and leaves its
// result there.
using LNativeFunc = void (*)(LContext& context);
// The native entry of a function object (empty when none is bound).
using LNativeEntry = std::function<void(LContext&)>;

// Access levels in the low three bits of a modifier word.
enum LAccessLevel : uint32_t {
  accessPublic = 1,
  accessProtected = 2,
  accessPrivate = 3,
  accessHidden = 4,
  accessMask = 7,
};

// A parameter (or capture) list: the types and, beside them, the names
// (an entry may be null).
class LArgumentList {
 public:
  size_t GetCount() const { return m_types.size(); }
  // The null object type (code 11, no class) past the end.
  LType GetTypeAt(size_t index) const { return index < m_types.size() ? m_types[index] : LType(); }
  // Far more entries than any call can pass on a context's stack.
  static constexpr size_t kMaxCount = size_t(1) << 16;
  // Grows the list with null object types to reach index; an index of
  // kMaxCount or more changes nothing (false).
  bool SetTypeAt(size_t index, const LType& type);
  // Null past the end or for an empty entry.
  const LString* GetNameAt(size_t index) const {
    return index < m_names.size() ? m_names[index].get() : nullptr;
  }
  // Grows the names with empty entries to reach index; a null text stores
  // the empty string. An index of kMaxCount or more changes nothing (false).
  bool SetNameAt(size_t index, const char16_t* text);
  void AddArgument(const char16_t* name, const LType& type);
  // Same length, and each given type converts implicitly (codes 1-9) to
  // the type at its position.
  bool AcceptsAll(const LArgumentList& given) const;
  // Same length, each type equal in code, class and modifier word.
  bool IsEqual(const LArgumentList& other) const;
  // The type names joined by ",".
  void ToString(LString& text) const;

  std::vector<LType> m_types;
  std::vector<std::shared_ptr<LString>> m_names;
};

class LPrototype {
 public:
  LPrototype() = default;
  // A void function of the bits, a method of thisClass when given; no
  // arguments, captures or code.
  LPrototype(LClass* thisClass, uint32_t modifiers) : m_ownerClass(thisClass), m_modifiers(modifiers) {}
  // Every field; the code buffer is shared.
  LPrototype(const LPrototype&) = default;
  LPrototype& operator=(const LPrototype&) = default;

  uint32_t GetAccess() const { return m_modifiers & accessMask; }
  void SetAccess(uint32_t level) { m_modifiers = (m_modifiers & ~uint32_t(accessMask)) | (level & accessMask); }
  bool IsConstMethod() const { return (m_modifiers & modifierConst) != 0; }
  // The class of this, and the const bit from the flag.
  void SetThisClass(LClass* thisClass, bool constMethod) {
    m_ownerClass = thisClass;
    m_modifiers = constMethod ? (m_modifiers | modifierConst) : (m_modifiers & ~modifierConst);
  }
  // The code every function made from this prototype receives.
  void SetCode(std::shared_ptr<LCodeBuffer> code, int32_t entryIndex) {
    m_ownCode = std::move(code);
    m_iCodeEntry = entryIndex;
  }
  const LType& GetReturnType() const { return m_returnType; }
  std::shared_ptr<LCodeBuffer> GetCode() const { return m_ownCode; }
  int32_t GetCodeEntry() const { return m_iCodeEntry; }

  // The declared parameter types in order.
  std::vector<LType> GetArgumentTypes() const;
  // The parameters (types and names), and the captured variables.
  LArgumentList GetArgumentList() const;
  LArgumentList GetCaptureList() const;
  // Equal return type (code, class, modifiers), const bit and parameters.
  bool IsEquivalent(const LPrototype& other) const;
  // Same count, and each type equal in code, class and modifier word.
  bool IsEqualArguments(const std::vector<LType>& types) const;
  // Whether a call with these argument types reaches this prototype:
  // missing trailing arguments need defaults, each given one must convert
  // implicitly to its parameter.
  bool IsCallableWith(const std::vector<LType>& types) const;
  // "long(int,String)", captures in "[...]", "{hex}" for own code, then
  // "const " and the owner's full name for a method.
  void GetPrototypeString(LString& text) const;

  static bool IsSameType(const LType& a, const LType& b) {
    return a.m_code == b.m_code && a.m_class == b.m_class && a.m_modifiers == b.m_modifiers;
  }

  LClass* m_ownerClass = nullptr;
  uint32_t m_modifiers = 0;
  LType m_returnType;
  // Each argument's type with its default; an empty value (the object type
  // without class or object) has none.
  std::vector<LValue> m_arguments;
  std::vector<LString> m_argNames;  // beside m_arguments, in order
  // Beside m_arguments: non-zero where an argument has no default although
  // its value is not the empty one (a primitive parameter read from a
  // declaration); shorter lists mark nothing more.
  std::vector<uint8_t> m_argNoDefault;
  bool HasDefaultAt(size_t index) const {
    if (index >= m_arguments.size()) return false;
    if (index < m_argNoDefault.size() && m_argNoDefault[index]) return false;
    const LValue& value = m_arguments[index];
    return !(value.IsNullObject() && value.m_type.IsPlainObject());
  }
  std::vector<LType> m_captureTypes;
  std::vector<LString> m_captureNames;
  std::shared_ptr<LType::LComment> m_comment;
  // Code of its own (a function expression); shown as "{hex}".
  std::shared_ptr<LCodeBuffer> m_ownCode;
  int32_t m_iCodeEntry = 0;
  uint32_t m_reserved = 0;  // copied with the prototype, not used here
};

class LFunctionObj : public LObject {
 public:
  // A function of functionClass over prototype (null: an empty function);
  // it starts with the prototype's code and entry when that has code.
  LFunctionObj(LClass* functionClass, std::shared_ptr<LPrototype> prototype)
      : LObject(functionClass), m_prototype(std::move(prototype)) {
    if (m_prototype && m_prototype->m_ownCode) SetCode(m_prototype->m_iCodeEntry, m_prototype->m_ownCode);
  }
  // Shares prototype and code, copies the name, entry and values.
  LFunctionObj(const LFunctionObj& other) = default;

  LObject* CloneObject() override { return new LFunctionObj(*this); }
  LObject* DuplicateObject() override { return new LFunctionObj(*this); }
  bool AsString(LString& text) override;
  // Drops the prototype, the code, the native entry and the values; the
  // name stays.
  void ReleaseContents() override;

  // The prototype's parameters (empty without prototype).
  LArgumentList GetArgumentList() const;
  bool IsConst() const { return m_prototype && m_prototype->IsConstMethod(); }
  // Whether a caller of access level (low three bits) reaches it.
  bool IsAccessibleAt(uint32_t level) const { return (level & accessMask) >= GetAccess(); }
  bool IsEqualArgumentList(const LArgumentList& list) const {
    return m_prototype && m_prototype->IsEqualArguments(list.m_types);
  }
  bool IsCallableWith(const LArgumentList& list) const {
    return m_prototype && m_prototype->IsCallableWith(list.m_types);
  }
  // The captured values, in the order of the prototype's capture list.
  void SetCapturedValues(const std::vector<LValue>& values) {
    if (&values != &m_captured) m_captured = values;
  }
  size_t GetCapturedCount() const { return m_captured.size(); }
  // A copy; the null object value past the end.
  LValue GetCapturedValue(size_t index) const { return index < m_captured.size() ? m_captured[index] : LValue(); }

  // The owner namespace's (else the owner class's) full name, "." and the
  // name; empty for an unnamed function.
  void GetFullName(LString& name) const;
  // The name; for a constructor ("<init>") the name of its prototype's
  // class.
  void GetPrintName(LString& name) const;
  // As GetFullName, with the print name after the dot.
  void GetFullPrintName(LString& name) const;
  // Lists the code, "#%d: %s\n" per word in code page 932, to the trace
  // output; nothing without code.
  void DumpCode() const;
  // The key of the machine's native tables: the full name, then "." and the
  // overload number when it is not 0.
  void GetNativeName(LString& name) const;

  void SetCode(int32_t entryIndex, std::shared_ptr<LCodeBuffer> code) {
    m_entryIndex = entryIndex;
    m_code = std::move(code);
  }
  // The native entry and the compile-time flag together.
  void SetNativeEntry(LNativeEntry entry, uint8_t constExpr) {
    m_native = std::move(entry);
    m_constExpr = constExpr;
  }
  int32_t GetEntryIndex() const { return m_entryIndex; }
  // The prototype test of LPrototype::IsEquivalent on this function's own.
  bool IsEquivalent(const LPrototype& other) const { return m_prototype && m_prototype->IsEquivalent(other); }
  // Replaces the prototype by a copy whose access is hidden (4).
  void MakeHidden();
  // MakeHidden for a private function (access 3).
  void HidePrivateFunction() {
    if (GetAccess() == accessPrivate) MakeHidden();
  }
  // A new copy sharing everything but the prototype, which is a hidden
  // copy; null when memory runs out.
  LFunctionObj* NewHiddenCopy() const;
  uint32_t GetAccess() const { return m_prototype ? m_prototype->GetAccess() : 0; }

  // Destroyed from the last up: values, native entry, code, prototype,
  // then the name.
  LString m_name;
  uint32_t m_overloadIndex = 0;
  LNamespace* m_namespace = nullptr;  // not counted: namespaces outlive their functions
  LClass* m_ownerClass = nullptr;
  std::shared_ptr<LPrototype> m_prototype;
  std::shared_ptr<LCodeBuffer> m_code;
  int32_t m_entryIndex = 0;
  LNativeEntry m_native;
  uint8_t m_constExpr = 0;
  std::vector<LValue> m_captured;
  std::vector<LValue> m_values;
};

}  // namespace Vantor
