// References, pointers and the member and element placeholders.
//
// KSReference (kind 5) forwards almost every operation to its counted
// target; Finalize, GetObjectClass, DeleteMember and the compound
// assignments keep the root behaviour. KSPointer (kind 6) adds a borrowed
// type class and re-points on assignment. The placeholders (kind 15) stand
// for a member or element that does not exist yet: they read as
// "undefined", equal null, and create the member or element when assigned.
//
// A holder of a dynamic object's member is shared: other threads keep it
// and may re-point it at any time, releasing the old target. Its target is
// changed only under g_csmutexGlobal, and every operation forwarded to it
// takes the target with a reference under that lock for its own length.
#pragma once
#include <cstdint>

#include "kavren/ks_object.h"
#include "system/s_string.h"

namespace Kavren {

class KSArray;

class KSReference : public KSObject {
  ZSL_DECLARE_CLASS(KSReference, KSObject)
 public:
  // Takes over the caller's reference to the target.
  explicit KSReference(KSObject* target, int32_t kind = kKindReference) : KSObject(nullptr, kind, 0), m_pTarget(target) {}
  ~KSReference() override;

  KSObject* GetTarget() const { return m_pTarget; }
  // Takes over the reference to the new target; the old one is dropped
  // without a context.
  void SetTarget(KSObject* target);
  KSObject* DetachTarget() {
    KSObject* target = m_pTarget;
    m_pTarget = nullptr;
    return target;
  }
  // Set by the dynamic object that stores this as a member's holder.
  void MarkShared() { m_bShared = true; }
  bool IsShared() const { return m_bShared; }

  const char16_t* GetTypeName() override;
  KSObject* CastToClass(KSClass* cls) override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool IsInteger() override;
  bool IsNumber() override;
  bool IsString() override;
  bool IsObject() override;
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent) override;
  int32_t SetInteger(int64_t value) override;
  int32_t SetDouble(double value) override;
  int32_t SetString(const char16_t* text) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* GetObject() override;
  KSObject* GetElementAt(KSContext* context, int64_t index) override;
  const char16_t* GetElementName(int64_t index) override;
  KSObject* SetElementAt(KSContext* context, int64_t index, KSObject* value) override;
  int64_t GetElementCount() override;
  int64_t GetLength() override;
  KSObject* GetMember(KSContext* context, const char16_t* name) override;
  KSObject* SetMember(KSContext* context, const char16_t* name, KSObject* value) override;
  KSObject* CreateMember(KSContext* context, const char16_t* name, KSObject* value) override;
  MethodBinding* FindMethod(KSContext* context, const char16_t* name, MethodBinding* binding) override;
  int32_t SerializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element) override;
  int32_t DeserializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element) override;
  KSObject* OpUnaryPlus(KSContext* context) override;
  KSObject* OpNegate(KSContext* context) override;
  KSObject* OpBitNot(KSContext* context) override;
  KSObject* OpIncrement(KSContext* context) override;
  KSObject* OpDecrement(KSContext* context) override;
  KSObject* OpMultiply(KSContext* context, KSObject* operand) override;
  KSObject* OpDivide(KSContext* context, KSObject* operand) override;
  KSObject* OpModulo(KSContext* context, KSObject* operand) override;
  KSObject* OpAdd(KSContext* context, KSObject* operand) override;
  KSObject* OpSubtract(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftLeft(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftRight(KSContext* context, KSObject* operand) override;
  KSObject* OpShiftRightUnsigned(KSContext* context, KSObject* operand) override;
  KSObject* OpBitAnd(KSContext* context, KSObject* operand) override;
  KSObject* OpBitOr(KSContext* context, KSObject* operand) override;
  KSObject* OpBitXor(KSContext* context, KSObject* operand) override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreaterEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreater(KSContext* context, KSObject* operand) override;
  KSObject* OpLessEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpLess(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;
  KSObject* CloneForSerialization(KSContext* context) override;
  int32_t CopyMembersFrom(KSContext* context, KSObject* source) override;

 protected:
  // The target for the length of one operation: a shared holder's is taken
  // with a reference under the global lock and given back afterwards.
  class TargetHold {
   public:
    TargetHold(const KSReference* reference, KSContext* context);
    ~TargetHold();
    TargetHold(const TargetHold&) = delete;
    TargetHold& operator=(const TargetHold&) = delete;
    KSObject* Get() const { return m_pObject; }

   private:
    KSObject* m_pObject;
    KSContext* m_pContext;
    bool m_bCounted;
  };

  // A member handed out through a const reference is wrapped as const.
  KSObject* WrapConst(KSContext* context, KSObject* member);
  // Stores the new target (taking over its reference) and answers the old
  // one for the caller to release; under the lock for a shared holder.
  KSObject* ExchangeTarget(KSObject* target);

  KSObject* m_pTarget;
  bool m_bShared = false;
};

// The longest chain of references an untyped pointer keeps as assigned.
constexpr int32_t kMaxReferenceChain = 64;

class KSPointer : public KSReference {
  ZSL_DECLARE_CLASS(KSPointer, KSReference)
 public:
  // Takes over the target; the type class is borrowed (null: untyped).
  KSPointer(KSObject* target, KSClass* type) : KSReference(target, kKindPointer), m_pType(type) {}

  KSClass* GetType() const { return m_pType; }
  void SetType(KSClass* type) { m_pType = type; }
  // A text variable's holder: it takes what an assigned value refers to,
  // never another holder, so an append to the variable it was given from
  // does not change it. It still accepts a value of any kind.
  void MarkTakesObject() { m_bTakesObject = true; }
  bool TakesObject() const { return m_bTakesObject; }

  bool ToString(MSystem::SString& text) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSClass* GetObjectClass() override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;
  // A plain String that only this pointer holds grows in place (nothing
  // else can see the difference from a new string taking its place);
  // otherwise a new string is made and assigned.
  KSObject* OpAddAssign(KSContext* context, KSObject* operand) override;
  void ResetForReuse(KSContext* context) override;
  int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element) override;
  int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element) override;

 private:
  // Whether an assigned value is kept as it is: not when it is or reaches
  // this pointer, nor through more than kMaxReferenceChain references.
  bool KeepsAsReference(KSObject* value) const;

  KSClass* m_pType;
  bool m_bTakesObject = false;
};

class KSReferenceMember : public KSObject {
  ZSL_DECLARE_CLASS(KSReferenceMember, KSObject)
 public:
  // Takes over the caller's reference to the object; copies the name.
  KSReferenceMember(KSObject* object, const char16_t* name, KSClass* cls);
  ~KSReferenceMember() override;
  // A map's answer for a name it lacks: a member placeholder to nothing.
  static bool IsUnbound(KSObject* value);

  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* GetObject() override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;

  KSObject* GetOwnerObject() const { return m_pObject; }
  const MSystem::SString& GetName() const { return m_name; }

 private:
  KSObject* m_pObject;
  MSystem::SString m_name;
};

// The array side (construction with a counted array, assignment through
// SetElementAt) comes with the array values.
class KSReferenceElement : public KSObject {
  ZSL_DECLARE_CLASS(KSReferenceElement, KSObject)
 public:
  // Takes over the caller's reference to the array.
  KSReferenceElement(KSObject* array, uint32_t index, KSClass* cls);
  ~KSReferenceElement() override;

  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* GetObject() override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;

 private:
  KSObject* m_pArray;
  uint32_t m_nIndex;
};

// The native layers' holder {object, context}: it owns one reference and
// gives it back through the context when it has one, else by a plain
// decrement (deleted at zero, no pooling).
class ReleaseObjectRef {
 public:
  ReleaseObjectRef() = default;
  ReleaseObjectRef(KSObject* object, KSContext* context) : m_pObject(object), m_pContext(context) {}
  ReleaseObjectRef(const ReleaseObjectRef&) = delete;
  ReleaseObjectRef& operator=(const ReleaseObjectRef&) = delete;
  ~ReleaseObjectRef() { Release(); }

  // Releases the held object, then takes over the caller's reference.
  ReleaseObjectRef& operator=(KSObject* object) {
    Release();
    m_pObject = object;
    return *this;
  }
  KSObject* Get() const { return m_pObject; }
  KSContext* GetContext() const { return m_pContext; }
  KSObject* Detach() {
    KSObject* object = m_pObject;
    m_pObject = nullptr;
    return object;
  }
  // A holder of what the held object refers to (with its own reference),
  // on the same context.
  static void GetObjectRef(const ReleaseObjectRef& holder, ReleaseObjectRef& result);

 private:
  void Release();

  KSObject* m_pObject = nullptr;
  KSContext* m_pContext = nullptr;
};

}  // namespace Kavren
