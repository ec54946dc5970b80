// KSDynamicObject: the open object of hash maps and object literals
// (kind 13; kind 11 for function objects).
//
// Every member value is a KSPointer holder whose target is the value, so a
// member is re-pointed, never replaced, by assignment. The table is read
// and changed only under g_csmutexGlobal; values are released after the
// lock is left. Freeze word: 0 open, 1 no new members, other values no
// change at all.
#pragma once
#include <atomic>
#include <cstdint>

#include "kavren/ks_generic_object.h"

namespace Kavren {

class KSDynamicObject : public KSObject, public KSScriptOwner {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSDynamicObject(KSClass* cls, int32_t kind);
  ~KSDynamicObject() override;
  static void* operator new(size_t size) noexcept { return KSObject::operator new(size); }
  static void operator delete(void* block) noexcept { KSObject::operator delete(block); }

  bool IsObject() override;
  bool ToString(MSystem::SString& text) override;
  void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* GetElementAt(KSContext* context, int64_t index) override;
  // Borrowed text in a buffer of the calling thread, valid until its next
  // call (another thread may delete the member meanwhile).
  const char16_t* GetElementName(int64_t index) override;
  int64_t GetElementCount() override;
  int64_t GetLength() override;
  KSObject* GetMember(KSContext* context, const char16_t* name) override;
  KSObject* SetMember(KSContext* context, const char16_t* name, KSObject* value) override;
  KSObject* CreateMember(KSContext* context, const char16_t* name, KSObject* value) override;
  KSObject* DeleteMember(KSContext* context, const char16_t* name) override;
  KSObject* CloneForSerialization(KSContext* context) override;
  int32_t CopyMembersFrom(KSContext* context, KSObject* source) override;
  int32_t SerializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element) override;
  int32_t DeserializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element) override;

  // Read and written by any thread (a script freezes a shared map).
  uint32_t GetFreezeWord() const { return m_nFreeze.load(std::memory_order_relaxed); }
  void SetFreezeWord(uint32_t word) { m_nFreeze.store(word, std::memory_order_relaxed); }
  KSClass* GetValueClass() const { return m_pValueClass; }
  void SetValueClass(KSClass* cls) { m_pValueClass = cls; }
  // Borrowed: valid while nobody replaces it.
  KSObject* GetDefaultMember() const { return m_pDefaultMember; }
  // Takes over the caller's reference; the old member is released (after
  // leaving the lock it is swapped under: readers take it under the lock).
  void SetDefaultMember(KSContext* context, KSObject* member);

  KSGenericObject::MemberTable& GetMemberTable() { return m_members; }
  // Every member's name and value (with a reference each), read at once
  // under the lock.
  void Snapshot(MSystem::SObjectArray<MSystem::SString>& names, MSystem::SPointerArray<KSObject>& values);

 protected:
  // The default member with a reference for the caller, or null.
  KSObject* TakeDefaultMember() const;
  // Copies this object's members into the copy (clone or duplicate each).
  void CopyInto(KSContext* context, KSDynamicObject* copy, bool clone);

  KSGenericObject::MemberTable m_members;
  std::atomic<uint32_t> m_nFreeze{0};
  KSClass* m_pValueClass = nullptr;
  KSObject* m_pDefaultMember = nullptr;
};

}  // namespace Kavren
