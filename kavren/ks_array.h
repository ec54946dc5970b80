// KSArray (kind 4): an ordered, growable list of script values, untyped or
// typed by an element class, bounded by a limit. Reading a missing element
// of an untyped array gives a KSReferenceElement through which an
// assignment stores into the array.
//
// The element list owns one reference per non-null item; the element class
// is borrowed (its array class holds it). No index beyond
// kMaxArrayElements is ever stored, whatever the limit says.
#pragma once
#include <cstdint>

#include "kavren/ks_object.h"
#include "system/s_array.h"

namespace Kavren {

class KSArray : public KSObject {
  ZSL_DECLARE_CLASS(KSArray, KSObject)
 public:
  // The limit of an array without a fixed size.
  static constexpr uint32_t kGrowableLimit = 0x7FFFFFFF;
  // Element slots a recycled array keeps rather than freeing.
  static constexpr uint32_t kKeptCapacity = 8;

  KSArray(KSClass* cls, uint32_t limit, KSClass* elementClass);
  ~KSArray() override;

  // Native interface. The appends answer false (and release what they
  // were given) when the array cannot grow.
  bool AppendInteger(KSContext* context, int64_t value);
  bool AppendNumber(KSContext* context, double value);
  bool AppendString(KSContext* context, const char16_t* text);
  bool AppendObject(KSContext* context, KSObject* object);  // takes over the reference
  // Inserts at index (at most the count), moving later items up; takes
  // over the reference. False (the object released) when the array cannot
  // grow or the index lies beyond the count.
  bool InsertObject(KSContext* context, uint32_t index, KSObject* object);
  // Takes the item at index out, moving later items down; its reference
  // passes to the caller (null for a null item or an index out of range).
  KSObject* RemoveItem(uint32_t index);
  void ReleaseAll(KSContext* context);
  // Releases the elements from count on; false (nothing changed) beyond
  // the element cap.
  bool SetCount(KSContext* context, uint32_t count);
  void SetLimitAndElementClass(uint32_t limit, KSClass* elementClass) {
    m_nLimit = limit;
    m_pElementClass = elementClass;
  }
  uint32_t GetCount() const { return m_elements.GetLength(); }
  KSObject* GetItem(uint32_t index) const { return index < m_elements.GetLength() ? m_elements[index] : nullptr; }
  KSObject* const* GetItems() const { return m_elements.GetLength() ? &m_elements[0] : nullptr; }
  uint32_t GetLimit() const { return m_nLimit; }
  KSClass* GetElementClass() const { return m_pElementClass; }

  const char16_t* GetTypeName() override;
  KSObject* CastToClass(KSClass* cls) override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool IsObject() override;
  bool ToString(MSystem::SString& text) override;
  void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* GetElementAt(KSContext* context, int64_t index) override;
  KSObject* SetElementAt(KSContext* context, int64_t index, KSObject* value) override;
  int64_t GetElementCount() override;
  int64_t GetLength() override;
  KSObject* CloneForSerialization(KSContext* context) override;
  int32_t CopyMembersFrom(KSContext* context, KSObject* source) override;
  int32_t SerializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element) override;
  int32_t DeserializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element) override;

 private:
  // A copy made directly (not from the context's cache); each element
  // cloned or duplicated.
  KSArray* Copy(KSContext* context, bool clone);
  // Stores at index (taking over the value), growing the list; the old
  // item is released.
  void Store(KSContext* context, uint32_t index, KSObject* value);

  MSystem::SArray<KSObject*> m_elements;
  uint32_t m_nLimit;
  KSClass* m_pElementClass;
};

}  // namespace Kavren
