// One overload of a function: parameter types, names and defaults, the
// return type, flags, and the implementation (a body group in a script or
// a native callback).
#pragma once
#include <atomic>
#include <cstdint>

#include "kavren/ks_virtual_machine.h"
#include "system/s_array.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace Kavren {

class KSClass;
class KSCodeStream;
class KSContext;
class KSDocumentComment;
class KSFunctionObject;
class KSObject;
class KSParenthesis;
class KSScript;

// The names a call of a script function keeps in slots of its frame
// instead of a scope object: its parameters and the names its body's own
// statements may declare, in that order, each once. Made once per body and
// parameter list, read by every script thread at once, never changed.
class KSSlotLayout {
 public:
  static constexpr uint32_t kMaxSlots = 16;

  uint32_t GetCount() const { return m_nCount; }
  const MSystem::SString& GetName(uint32_t index) const { return m_names[index]; }
  // The slot of the name, or -1.
  int32_t Find(const char16_t* name) const;
  // The slot whose name is the rank-th in name order (a scope's table).
  uint32_t GetNameOrder(uint32_t rank) const { return m_order[rank]; }

 private:
  friend class KSFunctionPrototype;
  // False when full or already there.
  bool Add(const MSystem::SString& name);

  // Sorts the slots by name into m_order.
  void OrderByName();

  uint32_t m_nCount = 0;
  MSystem::SString m_names[kMaxSlots];
  uint8_t m_order[kMaxSlots] = {};
  KSSlotLayout* m_pRetired = nullptr;  // an older layout of the prototype
};

class KSFunctionPrototype : public ZSLObject {
  ZSL_DECLARE_CLASS(KSFunctionPrototype, ZSLObject)
 public:
  enum Flag : int32_t { kVariadic = 1, kSynchronized = 0x10, kConstMethod = 0x20 };
  static constexpr uint64_t kNoCompiledCode = ~uint64_t{0};

  KSFunctionPrototype() = default;
  // Copies every field; defaults and the captured scope gain a reference.
  KSFunctionPrototype(const KSFunctionPrototype& other);
  KSFunctionPrototype& operator=(const KSFunctionPrototype&) = delete;
  ~KSFunctionPrototype() override;

  int32_t GetFlags() const { return m_nFlags; }
  void SetFlags(int32_t flags) {
    if ((flags ^ m_nFlags) & kVariadic) DropSlotLayout();
    m_nFlags = flags;
  }
  bool IsVariadic() const { return (m_nFlags & kVariadic) != 0; }
  bool IsSynchronized() const { return (m_nFlags & kSynchronized) != 0; }
  bool IsConstMethod() const { return (m_nFlags & kConstMethod) != 0; }

  // Appends a parameter without a default; type may be null (untyped).
  void AddParameter(KSClass* type, const char16_t* name);
  // Takes over the caller's reference; the old default is released.
  void SetDefaultValue(uint32_t index, KSObject* value);
  uint32_t GetParameterCount() const { return m_types.GetLength(); }
  KSClass* GetParameterType(uint32_t i) const { return m_types.GetAt(i); }
  const MSystem::SString* GetParameterName(uint32_t i) const { return m_names.GetAt(i); }
  KSObject* GetDefaultValue(uint32_t i) const { return m_defaults.GetAt(i); }
  // Empties the parameters, releasing their defaults.
  void ClearParameters();

  KSClass* GetReturnType() const { return m_pReturnType; }
  void SetReturnType(KSClass* type) { m_pReturnType = type; }
  KSObject* GetCapturedScope() const { return m_pCapturedScope; }
  // Takes over the caller's reference and releases the old scope.
  void SetCapturedScope(KSObject* scope);
  void ReleaseCapturedScope() { SetCapturedScope(nullptr); }

  KSParenthesis* GetBody() const { return m_pBody; }
  // Holds the script that the body lies in while the prototype lives.
  void SetBody(KSParenthesis* body);
  // The slots of a call's frame, made on first use; null when the call
  // keeps its variables in a scope object: a native, no parameters and
  // nothing declared, a variadic list, or a body that makes closures,
  // classes or with-scopes, whose frames other code reads as named tables.
  const KSSlotLayout* GetSlotLayout() const {
    if (const KSSlotLayout* layout = m_pSlotLayout.load(std::memory_order_acquire)) return layout;
    return m_bNoSlots.load(std::memory_order_relaxed) ? nullptr : MakeSlotLayout();
  }
  uint64_t GetCompiledCode() const { return m_nCompiledCode; }
  void SetCompiledCode(uint64_t code) { m_nCompiledCode = code; }
  // Set once a translation attempted the prototype, compiled or refused.
  bool IsTranslated() const { return m_bTranslated != 0; }
  void SetTranslated() { m_bTranslated = 1; }
  KSVirtualMachine::NativeCallback GetCallback() const { return m_pfnCallback; }
  uintptr_t GetUserWord() const { return m_nUserWord; }
  void SetNative(KSVirtualMachine::NativeCallback callback, uintptr_t user) {
    m_pfnCallback = callback;
    m_nUserWord = user;
  }
  KSFunctionObject* GetOwner() const { return m_pOwner; }
  void SetOwner(KSFunctionObject* owner) { m_pOwner = owner; }
  KSClass* GetDefiningClass() const { return m_pDefiningClass; }
  void SetDefiningClass(KSClass* cls) { m_pDefiningClass = cls; }
  const void* GetDocumentation() const { return m_pDocumentation; }
  void SetDocumentation(const void* documentation) { m_pDocumentation = documentation; }

  // Reads a parameter list from code ("double y, double x = 0", "void",
  // "int a, ..."): 0, or 1 after an error was reported (the parameters read
  // so far stay). Defaults are evaluated in the context.
  int32_t ReadParameters(KSContext* context, KSCodeStream& stream, MSystem::SParserErrorInterface* errors);
  // The same over a text, compiled under the machine's lock; null text
  // gives an empty list.
  int32_t ParsePrototype(KSContext* context, const char16_t* text, MSystem::SParserErrorInterface* errors);

  // Same parameter count, variadic bit and type at every position.
  bool IsSameSignature(const KSFunctionPrototype& other) const;
  bool AcceptsArguments(KSObject* const* arguments, int32_t count) const;
  // Same body, compiled code, callback and user word.
  bool IsSameBinding(const KSFunctionPrototype& other) const;
  // The parameter list as source text: "double y, double x = 0".
  MSystem::SString& FormatParameters(MSystem::SString& out) const;

 private:
  int32_t m_nFlags = 0;
  MSystem::SPointerArray<KSClass> m_types;      // borrowed
  MSystem::SObjectArray<MSystem::SString> m_names;
  MSystem::SPointerArray<KSObject> m_defaults;  // one reference each; may be shorter
  KSClass* m_pReturnType = nullptr;             // borrowed
  KSObject* m_pCapturedScope = nullptr;         // one reference
  KSParenthesis* m_pBody = nullptr;             // owned by its script
  KSScript* m_pScript = nullptr;                // one hold on the body's script
  uint64_t m_nCompiledCode = kNoCompiledCode;
  uint8_t m_bTranslated = 0;
  KSVirtualMachine::NativeCallback m_pfnCallback = nullptr;
  uintptr_t m_nUserWord = 0;
  KSFunctionObject* m_pOwner = nullptr;
  KSClass* m_pDefiningClass = nullptr;
  const void* m_pDocumentation = nullptr;
  // Forgets the slot layout: the body or the parameters changed. The old
  // layout stays until the prototype goes, for a running call may read it.
  void DropSlotLayout();
  // Finds the slot layout of the body and keeps it (or the verdict that
  // there is none).
  const KSSlotLayout* MakeSlotLayout() const;
  // 1: the layout was looked for and the calls keep a scope object.
  mutable std::atomic<uint8_t> m_bNoSlots{0};
  mutable std::atomic<KSSlotLayout*> m_pSlotLayout{nullptr};
  mutable std::atomic<KSSlotLayout*> m_pRetiredLayouts{nullptr};
};

}  // namespace Kavren
