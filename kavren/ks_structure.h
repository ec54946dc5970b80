// Structures: value types with a fixed byte layout, stored in array
// buffers. A structure class holds the layout (fields at computed
// offsets, embedded structures); a structure pointer is a typed window
// whose element is one structure, so that a variable, an array of
// structures and a view of engine memory are the same kind of value.
//
// The layout is only changed while a class is defined (AddField,
// InheritFrom, EmbedStructure); the offset order is rebuilt at each such
// change, so that contexts reading a defined class never write to it.
#pragma once
#include <cstdint>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_core_classes.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace Kavren {

class KSStructuredPointerClass : public KSTypedArrayPointerClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  struct Field {
    uint32_t offset;
    uint32_t size;
    uint32_t attributes;
    int32_t code;           // 0-8 a primitive value; 9 a structure, an array or an object slot
    KSClass* cls;           // not counted: the machine keeps its classes
    KSObject* initial;      // one reference, or null
    const void* documentation;
  };

  KSStructuredPointerClass(KSClass* cls, const char16_t* name);
  ~KSStructuredPointerClass() override;

  // Lays out one field after the others; count 0 is a single value. A
  // byte count above the buffer limit raises and adds nothing.
  void AddField(KSContext* context, const char16_t* name, KSClass* type, uint32_t attributes, uint32_t count,
                KSObject* initial, const void* documentation);
  // Takes the base's fields (not its default image) when it is a
  // structure class.
  void InheritFrom(KSContext* context, KSClass* base);
  // Lays the structure's fields out after this one's; a name already
  // present keeps the earlier field.
  void EmbedStructure(KSContext* context, KSClass* cls);

  const Field* FindField(const char16_t* name) const;
  int32_t GetFieldCount() const { return static_cast<int32_t>(m_fields.GetLength()); }
  const Field* GetField(int32_t index) const;
  const char16_t* GetFieldName(int32_t index) const;
  // The table indexes in ascending offset.
  const MSystem::SArray<int32_t>& GetSortedFieldOrder() const { return m_order; }
  // 0 for this class, the offset of an embedded (or deeper) structure, -1
  // when it is not contained.
  int32_t OffsetOf(const KSClass* cls) const;
  int32_t GetBaseOffset(const KSClass* cls) const { return OffsetOf(cls); }
  // A buffer of n structures, each carrying the default image; null when
  // n × size is above the buffer limit or the memory cannot be had.
  KSArrayBuffer* NewBuffer(KSContext* context, uint32_t n);
  // Fills count structures of the buffer's memory from the position with
  // the default image (nothing without one).
  void FillWithImage(uint8_t* memory, uint64_t count) const;
  void WriteInitialValue(KSContext* context, uint32_t position, uint32_t size, int32_t code, KSClass* cls,
                         KSObject* value);

  // One field as declaration text ("public int v[3]", "public int x = 1").
  static void WriteFieldDeclaration(MSystem::SOutputStream* output, const char16_t* name, const Field& field);

  uint32_t GetStructureSize() const { return m_nSize; }
  uint32_t GetStructureAlignment() const { return m_nAlignment; }
  const MSystem::SArray<uint8_t>& GetDefaultImage() const { return m_image; }

  void Initialize(KSContext* context) override;
  void DefineMembers(KSContext* context) override;
  void FinishDefinition(KSContext* context) override;
  KSObject* NewNullValue(KSContext* context) override;
  KSObject* CastValue(KSContext* context, KSObject* value, int32_t mode) override;
  // The fields in ascending offset, each followed by " ;\r\n".
  void WritePrototypeMembers(KSContext* context, MSystem::SOutputStream* output) override;
  void ClearMembers() override;
  uint32_t GetElementSize() override { return m_nSize; }
  uint32_t GetElementAlignment() override { return m_nAlignment; }
  const char16_t* GetElementTypeName() override { return GetName().GetString(); }

 private:
  struct Entry {
    MSystem::SString name;
    Field field;
  };
  struct Embedded {
    KSStructuredPointerClass* cls;
    uint32_t offset;
  };
  // The table index of the new entry, UINT32_MAX when it was not added.
  uint32_t InsertEntry(const char16_t* name, const Field& field);
  void AppendToOrder(uint32_t index);
  void SortFieldsByOffset();
  void GrowImage(uint32_t size);
  // Grows the default image to size bytes; raises the class's initial
  // value text and answers false when the heap refuses.
  bool HoldImage(KSContext* context, uint64_t size);
  // Records the structure at the offset and all it contains.
  void AddContained(KSStructuredPointerClass* cls, uint32_t offset);

  MSystem::SArray<uint8_t> m_image;
  MSystem::SPointerArray<Entry> m_fields;
  MSystem::SArray<int32_t> m_order;
  uint32_t m_nSize = 0;
  uint32_t m_nMaxAlignment = 8;
  uint32_t m_nAlignment = 1;
  // Every structure contained (embedded, inherited, or deeper), each
  // once, with the offset of its first occurrence.
  MSystem::SArray<Embedded> m_embedded;
};

// "Structure": the base of every structure class; constructors, equals
// and sizeof.
class KSStructureClass : public KSStructuredPointerClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSStructureClass(KSClass* cls, const char16_t* name) : KSStructuredPointerClass(cls, name) {}
  void Initialize(KSContext* context) override;
  void DefineMembers(KSContext* context) override;
};

class KSStructuredPointer : public KSTypedArrayPointer {
  ZSL_DECLARE_CLASS(KSStructuredPointer, KSTypedArrayPointer)
 public:
  // Takes over the caller's reference to the buffer.
  KSStructuredPointer(KSStructuredPointerClass* cls, KSArrayBuffer* buffer, uint32_t position, int32_t length);
  void SetStructureTarget(KSArrayBuffer* buffer, KSStructuredPointerClass* cls, uint32_t position, int32_t length);
  KSStructuredPointerClass* GetStructureClass() const;
  // This pointer without a buffer, keeping its class.
  void MakeNull(KSContext* context);
  bool IsArrayElement() const { return m_bElement; }

  bool Equals(KSObject* other) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* GetElementAt(KSContext* context, int64_t index) override;
  KSObject* SetElementAt(KSContext* context, int64_t index, KSObject* value) override;
  int64_t GetElementCount() override;
  int64_t GetLength() override;
  KSObject* GetMember(KSContext* context, const char16_t* name) override;
  KSObject* SetMember(KSContext* context, const char16_t* name, KSObject* value) override;
  KSObject* OpAdd(KSContext* context, KSObject* operand) override;
  KSObject* OpSubtract(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;

 private:
  KSObject* Moved(KSContext* context, KSObject* operand, bool forward);

  // An element of a structure array (from GetElementAt): assigning to
  // the fresh element would only re-point a temporary, so it raises.
  bool m_bElement = false;
};

// The same for the structure constructors (the count is optional).
KSPointerConstructor StructureConstructorOf(KSNativeFunction entry);

// The structure class a value's class is, or null.
KSStructuredPointerClass* AsStructureClass(KSObject* object);

}  // namespace Kavren
