// KSClass: a namespace that is also a class (kind 12; built as kind 10).
//
// Its own members are the static members; it holds one reference on its
// base class, each interface, the prototype object, every method (the
// method table has the member table's form) and the constructor and
// finaliser links. The base chain and the interface graph never hold a
// cycle (tested when a link is added); base and interfaces are defined
// classes. ClearMembers breaks the links when the machine is torn down.
#pragma once
#include <cstdint>

#include "kavren/ks_namespace.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MSystem {
class SParserErrorInterface;
}

namespace Kavren {

class KSFunctionObject;
class KSFunctionPrototype;

class KSClass : public KSNamespace {
  KS_DECLARE_OWNER_CLASS()
 public:
  // cls: the class of the class object (the machine's Class class, or
  // null for Class itself).
  KSClass(KSClass* cls, const char16_t* name, uint32_t attributes);
  ~KSClass() override;

  const char16_t* GetTypeName() override;
  KSObject* CastToClass(KSClass* cls) override;
  KSObject* CastToTypeName(const char16_t* name) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* GetMember(KSContext* context, const char16_t* name) override;
  KSObject* CreateMember(KSContext* context, const char16_t* name, KSObject* value) override;

  // The class's own operations, in slot order.
  virtual void Initialize(KSContext* context);
  virtual void DefineMembers(KSContext* context);
  virtual void FinishDefinition(KSContext* context);
  virtual bool AcceptsNativeObject(MSystem::SObject* object);
  virtual KSObject* NewInstance(KSContext* context, KSObject* arguments);
  virtual KSObject* NewNullValue(KSContext* context);
  virtual bool IsAssignable(KSObject* value, int32_t mode);
  virtual KSObject* CastValue(KSContext* context, KSObject* value, int32_t mode);
  virtual void WriteDeclaration(KSContext* context, MSystem::SOutputStream* output);
  virtual void WriteStaticMembers(KSContext* context, MSystem::SOutputStream* output);
  virtual void WritePrototypeMembers(KSContext* context, MSystem::SOutputStream* output);
  virtual void WriteMethods(KSContext* context, MSystem::SOutputStream* output);
  virtual void ClearMembers();

  void SetBaseClass(KSContext* context, KSClass* base);
  // Also copies the interface's method prototypes into this class; a
  // prototype this class has with the same parameters stays.
  void AddInterface(KSContext* context, KSClass* interfaceClass);
  // Takes over the caller's reference; names the function and makes this
  // class its owner, replacing an entry of that name ("<init>" and
  // "finalize" also become the constructor and the finaliser).
  void AddMethod(KSContext* context, const char16_t* name, KSFunctionObject* function);
  // Adds the prototype (which then belongs to the method's function object,
  // made when missing) with the replace flag; the function object's answer.
  int32_t AddFunctionPrototype(KSContext* context, const char16_t* name, KSFunctionPrototype* prototype, bool replace);
  // 0 when an entry of that name was removed, 1 when there was none.
  int32_t RemoveMethod(KSContext* context, const char16_t* name);
  // The function object with one reference added, or null.
  KSObject* GetMethod(const char16_t* name);
  // Calls the function member of that name (a static function) with this
  // class as this; a missing one sets matched to false, or raises the name
  // followed by " 関数が見つかりません" without it.
  KSObject* InvokeByName(KSContext* context, const char16_t* name, KSObject** arguments, int32_t count,
                         uint8_t convertThis, bool* matched);
  MSystem::SString& GetFullName(MSystem::SString& name) const;
  // Set on a wrapper class whose engine objects take no lock of their own:
  // its natives then run one at a time on each engine object (see
  // KSNativeCallHold).
  void SetSerialisedNativeCalls(bool serialised) { m_bSerialisedNativeCalls = serialised ? 1 : 0; }
  bool HasSerialisedNativeCalls() const { return m_bSerialisedNativeCalls != 0; }
  // The value as an initial-value text of a declaration ("null", "\"text\"",
  // "new Class()", "42 /* 0x002a */"...), or empty.
  static MSystem::SString FormatInitialValue(KSObject* value);
  // Declaration text helpers. FormatMember appends a member's text (a
  // class value prints its whole declaration, a function one prototype
  // after another); FormatPrototype appends one method prototype;
  // AppendIndented appends the text with a tab before each of its lines.
  static void FormatMember(KSContext* context, MSystem::SString& out, const char16_t* name, KSObject* value,
                           uint32_t extraBits);
  static void FormatPrototype(MSystem::SString& out, const char16_t* name, const KSFunctionPrototype* prototype,
                              uint32_t bits);
  static MSystem::SString FormatModifiers(uint32_t bits);
  static void AppendIndented(MSystem::SString& out, const MSystem::SString& text);
  // The text WriteDeclaration writes.
  MSystem::SString GetDeclarationText(KSContext* context);
  bool IsDerivedFrom(const KSClass* cls) const;
  bool IsDerivedFromName(const char16_t* name) const;

  const MSystem::SString& GetName() const { return m_name; }
  // A number no other class of the process had before it (never 0): what
  // a member name's node remembers of the class it last met.
  uint32_t GetSerial() const { return m_nSerial; }
  bool IsDefined() const { return m_bDefined != 0; }
  // Set once a translation visited the method table.
  bool AreMethodsTranslated() const { return m_bMethodsTranslated != 0; }
  void SetMethodsTranslated() { m_bMethodsTranslated = 1; }
  uint8_t GetDeclarationFlag() const { return m_bDeclaration; }
  void SetDeclarationFlag(uint8_t flag) { m_bDeclaration = flag; }
  KSClass* GetOuterClass() const { return m_pOuterClass; }
  void SetOuterClass(KSClass* cls) { m_pOuterClass = cls; }
  KSClass* GetBaseClass() const { return m_pBaseClass; }
  int32_t GetInterfaceCount() const { return static_cast<int32_t>(m_interfaces.GetLength()); }
  KSClass* GetInterfaceAt(int32_t index) const {
    return index >= 0 ? m_interfaces.GetAt(static_cast<uint32_t>(index)) : nullptr;
  }
  KSFunctionObject* GetConstructor() const { return m_pConstructor; }
  KSFunctionObject* GetFinalizer() const { return m_pFinalizer; }
  KSObject* GetPrototypeObject() const { return m_pPrototype; }
  // Takes over the caller's reference; the old prototype is released.
  void SetPrototypeObject(KSContext* context, KSObject* prototype);
  KSGenericObject::MemberTable& GetMethodTable() { return m_methods; }
  KSClass* GetArrayClassCache() const { return m_pArrayClass; }
  // Takes over one reference; the cache must be empty (under the global
  // lock, as KSVirtualMachine::GetArrayClass sets it).
  void SetArrayClassCache(KSClass* cls) { m_pArrayClass = cls; }
  KSClass* GetHashMapClassCache() const { return m_pHashMapClass; }
  // Takes over one reference; the cache must be empty (under the global
  // lock, as KSVirtualMachine::GetHashMapClass sets it).
  void SetHashMapClassCache(KSClass* cls) { m_pHashMapClass = cls; }
  // The member of that name in the class's own member table, with a
  // reference, or null.
  KSObject* FindClassMember(const char16_t* name);
  // Owns the text; the documentation of native methods points into it.
  const MSystem::SString* AddDocumentText(const char16_t* text);

  // Prototype flags a native definition may add (ORed onto the flags the
  // parameter text sets).
  enum NativeFlag : int32_t {
    kNativeSynchronized = 0x10,
    kNativeConst = 0x20,
    kNativeAbstract = 0x40,
    kNativeProtected = 0x100,
    kNativePrivate = 0x200,
  };
  // One row of a table of native methods, ended by a row whose name is null.
  struct NativeMethod {
    const char16_t* name;
    const char16_t* returnType;  // null: no return value
    const char16_t* parameters;
    KSNativeFunction function;
  };
  // Defines a method bound to the native function: the return type and
  // parameters are Kavren source texts ("String[]", "String key, Object
  // obj = null"); a definition with the same parameters replaces the old
  // one. Errors go to errors; nothing is defined then and the answer is
  // null, else the new prototype (owned by the method's function object).
  KSFunctionPrototype* AddNativeMethod(KSContext* context, MSystem::SParserErrorInterface* errors,
                                       const char16_t* name, const char16_t* returnType, const char16_t* parameters,
                                       KSNativeFunction function, int32_t flags,
                                       const char16_t* documentation);
  // Each row with flags 0; rows that fail are skipped.
  void AddNativeMethods(KSContext* context, const NativeMethod* table);
  // A prototype of the parameter text bound to the native function and
  // owned by this class, or null (reported to errors) when it does not
  // parse; for AddFunctionPrototype.
  KSFunctionPrototype* MakeNativePrototype(KSContext* context, MSystem::SParserErrorInterface* errors,
                                           const char16_t* parameters, KSNativeFunction function);
  // The class a type text names: 0 with cls set (null when the text
  // names no type), 1 when the text does not compile or reading raised
  // (reported to errors and cleared).
  static int32_t ReadTypeText(KSContext* context, MSystem::SParserErrorInterface* errors, const char16_t* text,
                              KSClass*& cls);

 protected:
  void SetDefined() { m_bDefined = 1; }
  // Releases the links that ResetForReuse and ClearMembers drop.
  void ReleaseClassLinks(KSContext* context);
  // Points the constructor and finaliser links at the method table's
  // "<init>" and "finalize" entries.
  void RelinkSpecialMethods(KSContext* context);

  uint8_t m_bDefined = 0;
  uint8_t m_bMethodsTranslated = 0;
  uint8_t m_bDeclaration = 0;
  uint8_t m_bSerialisedNativeCalls = 0;
  const uint32_t m_nSerial;
  MSystem::SString m_name;
  KSClass* m_pOuterClass = nullptr;
  KSClass* m_pBaseClass = nullptr;
  MSystem::SPointerArray<KSClass> m_interfaces;
  KSObject* m_pPrototype = nullptr;
  KSGenericObject::MemberTable m_methods;
  KSFunctionObject* m_pConstructor = nullptr;
  KSFunctionObject* m_pFinalizer = nullptr;
  KSClass* m_pArrayClass = nullptr;
  KSClass* m_pHashMapClass = nullptr;
  MSystem::SObjectArray<MSystem::SString> m_documents;
};

}  // namespace Kavren
