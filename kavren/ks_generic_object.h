// Objects with named members: the script-owner part, the member table and
// the generic object (fixed members, kind 14).
//
// Member table: an array of owned records {name, counted value}, sorted by
// name in unsigned UTF-16 unit order with a prefix first (SString::Compare);
// names are unique. A null key matches an empty name. Declaration
// attributes and documentation live in the value object, not the record.
// The table itself has no lock; the Locked... forms take g_csmutexGlobal
// and never release a value while they hold it.
#pragma once
#include <atomic>
#include <cstdint>

#include "kavren/ks_object.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MSystem {
class SParserErrorInterface;
}

namespace Kavren {

class KSFunctionPrototype;
class KSPointer;

// Holds the script compiled for an object as `this`, so that the code and
// functions it made live as long as the object.
class KSScriptOwner : public ZSLObject {
  ZSL_DECLARE_CLASS(KSScriptOwner, ZSLObject)
 public:
  KSScriptOwner() = default;
  KSScriptOwner(const KSScriptOwner&) = delete;
  KSScriptOwner& operator=(const KSScriptOwner&) = delete;
  ~KSScriptOwner() override;

  void SetOwnedScript(ZSLObject* script);
  ZSLObject* GetOwnedScript() const { return m_pOwnedScript; }

 private:
  ZSLObject* m_pOwnedScript = nullptr;
};

class KSGenericObject : public KSObject, public KSScriptOwner {
 public:
  struct MemberRecord {
    MSystem::SString name;
    KSObject* value = nullptr;

    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* block) noexcept { ZSLObject::operator delete(block); }
  };

  // The records of a table in name order, in one array with one gap: the
  // slots [gap start, gap start + gap) hold nothing, and record i is slot i
  // before the gap and slot i + gap after it. The gap stays where the last
  // record was added or removed, so names added next to each other (a map
  // filled in a loop with "k1", "k2", ...) move only the records between
  // two such places, not every record after the place. A row under 16
  // records grows and shrinks by one slot and keeps no gap.
  class RecordRow {
   public:
    RecordRow() = default;
    RecordRow(const RecordRow&) = delete;
    RecordRow& operator=(const RecordRow&) = delete;

    uint32_t GetLength() const { return m_nLength; }
    MemberRecord* operator[](uint32_t index) const { return m_slots[index < m_nGapStart ? index : index + m_nGap]; }
    MemberRecord* GetAt(uint32_t index) const { return index < m_nLength ? (*this)[index] : nullptr; }
    // False when memory ran out (the row is as it was).
    bool InsertAt(uint32_t index, MemberRecord* record);
    bool Add(MemberRecord* record) { return InsertAt(m_nLength, record); }
    void RemoveAt(uint32_t index);
    // Slots held, the gap's included.
    uint32_t GetCapacity() const { return m_slots.GetCapacity(); }
    void Clear();
    void FreeStorage();
    // The records in order; the row is left empty.
    MSystem::SArray<MemberRecord*> TakeAll();
    // Records moved to shift the gap, on this thread so far (for tests).
    static uint64_t GetRecordsMovedForTests();
    // With no gap the slots are the records in order, searched without the
    // gap's test at each probe.
    bool HasGap() const { return m_nGap != 0; }
    const MSystem::SArray<MemberRecord*>& GetSlots() const { return m_slots; }

   private:
    void MoveGap(uint32_t index) {
      if (m_nGap != 0 && index != m_nGapStart) ShiftGap(index);
      m_nGapStart = index;
    }
    void ShiftGap(uint32_t index);

    MSystem::SArray<MemberRecord*> m_slots;
    uint32_t m_nLength = 0;
    uint32_t m_nGapStart = 0;
    uint32_t m_nGap = 0;
  };

  class MemberTable {
   public:
    MemberTable() = default;
    MemberTable(const MemberTable&) = delete;
    MemberTable& operator=(const MemberTable&) = delete;
    ~MemberTable() { ReleaseAll(); }

    int32_t FindIndex(const char16_t* name) const;
    KSObject* Find(const char16_t* name) const;
    // Takes over the caller's reference; the caller made sure the name is
    // absent. False when memory ran out (the value then stays the caller's).
    bool Insert(const char16_t* name, KSObject* value);
    KSObject* Set(KSContext* context, const char16_t* name, KSObject* value);
    KSObject* GetValueAt(int64_t index) const;
    const char16_t* GetNameAt(int64_t index) const;
    int32_t GetCount() const { return static_cast<int32_t>(m_records.GetLength()); }
    // Deletes the record; its value's reference passes to the caller.
    KSObject* RemoveAt(int64_t index);
    void ResetAll(KSContext* context);
    void ReleaseAll();
    void CloneFrom(KSContext* context, const MemberTable& source);
    void DuplicateFrom(KSContext* context, const MemberTable& source);
    // Locked: each record is read under g_csmutexGlobal and written after
    // leaving it (a dynamic object's table).
    void WriteText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent,
                   bool locked = false) const;
    // The object text "{name:value,...}" (Algorithms of the object text).
    void AppendObjectText(MSystem::SString& text, bool locked) const;

    KSObject* LockedFind(const char16_t* name) const;
    int32_t LockedGetCount() const;
    KSObject* LockedGetValueAt(int64_t index) const;
    // The name copied under the lock (the record may go once it is left).
    bool LockedGetNameAt(int64_t index, MSystem::SString& name) const;
    void LockedRemove(KSContext* context, const char16_t* name);
    KSObject* LockedRemoveValue(const char16_t* name);
    void LockedClear();
    // Takes every value out under the lock; the caller releases them.
    void LockedTakeAll(MSystem::SPointerArray<KSObject>& values);
    KSObject* LockedSetPointer(KSContext* context, const char16_t* name, KSObject* value);

    MemberRecord* GetRecord(int32_t index) const { return m_records.GetAt(static_cast<uint32_t>(index)); }
    // Grows with every name added or removed and every record given
    // another value object: a verdict drawn from the table holds while it
    // stays.
    uint32_t GetChangeCount() const { return m_nChanges.load(std::memory_order_relaxed); }

   private:
    // The table's writers are one at a time already (its owner's thread or
    // the global lock); the count is atomic for readers on other threads.
    void Changed() { m_nChanges.store(m_nChanges.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    void CopyFrom(KSContext* context, const MemberTable& source, bool clone);
    int32_t SearchPosition(const char16_t* name, bool* found) const;

    RecordRow m_records;
    // A record (with its name's buffer) kept by ResetAll for the next
    // Insert: a recycled scope binds the same few names call after call.
    MemberRecord* m_pSpare = nullptr;
    std::atomic<uint32_t> m_nChanges{0};
  };

  // One level of an object's text on this thread: refused past the
  // nesting limit, on a nearly used-up stack, or for an object whose text
  // is being written already (objects that hold each other).
  class TextNesting {
   public:
    explicit TextNesting(const void* object);
    ~TextNesting();
    TextNesting(const TextNesting&) = delete;
    TextNesting& operator=(const TextNesting&) = delete;
    bool IsRefused() const { return m_bRefused; }

   private:
    bool m_bRefused;
  };

  KSGenericObject(KSClass* cls, int32_t kind, uint32_t attributes);
  ~KSGenericObject() override;

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  static void* operator new(size_t size) noexcept { return KSObject::operator new(size); }
  static void operator delete(void* block) noexcept { KSObject::operator delete(block); }

  bool IsObject() override;
  bool ToString(MSystem::SString& text) override;
  void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* GetElementAt(KSContext* context, int64_t index) override;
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

  // Adds the prototype as one more overload of the function member of that
  // name (made when missing); the prototype belongs to the function then.
  KSObject* AddFunction(KSContext* context, const char16_t* name, KSObject* prototype);

  // Defines a native function as a member of this object (a class's
  // static functions): the texts as for KSClass::AddNativeMethod; the
  // prototype (owned by the member's function object) or null, nothing
  // being defined, when a text fails.
  KSFunctionPrototype* AddNativeFunction(KSContext* context, MSystem::SParserErrorInterface* errors,
                                         const char16_t* name, const char16_t* returnType,
                                         const char16_t* parameters, KSNativeFunction function,
                                         uintptr_t userWord);

  MemberTable& GetMemberTable() { return m_members; }
  // The names and values (one reference each) of the source's elements;
  // a dynamic object's at once under the lock.
  static void ReadElements(KSContext* context, KSObject* source, MSystem::SObjectArray<MSystem::SString>& names,
                           MSystem::SPointerArray<KSObject>& values);

 protected:
  MemberTable m_members;
};

// The runtime-class answers of a class whose second base is KSScriptOwner:
// is-kind-of and dynamic cast know the records of the class, its bases and
// KSScriptOwner, and the cast to KSScriptOwner gives that part.
#define KS_IMPLEMENT_OWNER_CLASS(Class, Base, Name)                                                 \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Base::m_RuntimeClass, nullptr};                   \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                 \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                 \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                           \
    return m_RuntimeClass.IsDerivedFrom(rc) || rc == &::Kavren::KSScriptOwner::m_RuntimeClass;      \
  }                                                                                                 \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) {                                        \
    if (rc == &::Kavren::KSScriptOwner::m_RuntimeClass)                                             \
      return static_cast<ZSLObject*>(static_cast<::Kavren::KSScriptOwner*>(this));                  \
    return m_RuntimeClass.IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<::Kavren::KSObject*>(this)) \
                                            : nullptr;                                              \
  }

#define KS_DECLARE_OWNER_CLASS()                                  \
 public:                                                          \
  static ZSLRuntimeClass m_RuntimeClass;                          \
  const ZSLRuntimeClass* GetRuntimeClass() const override;        \
  const char* GetClassName() const override;                      \
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;        \
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;     \
                                                                  \
 private:

}  // namespace Kavren
