// Structure classes (layout, default image) and structure pointers.
#include "kavren/ks_messages.h"
#include "kavren/ks_structure.h"

#include <algorithm>
#include <cstring>

#include "kavren/ks_byte_image.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_context.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_number.h"
#include "system/s_stream.h"

namespace Kavren {

using MSystem::SString;

KS_IMPLEMENT_OWNER_CLASS(KSStructuredPointerClass, KSTypedArrayPointerClass, "Kavren::KSStructuredPointerClass")
ZSL_IMPLEMENT_NAMED_CLASS(KSStructuredPointer, "Kavren::KSStructuredPointer")

namespace {

// Nested initial values deeper than this are not written (a list may
// hold itself).
constexpr int32_t kMaxInitialDepth = 64;

void RaiseOnce(KSContext* context, const char16_t* message, const char16_t* className = nullptr) {
  if (context && !context->HasException()) context->ThrowException(message, className);
}

// UTF-16 code unit order, the shorter name first on a common prefix.
int32_t CompareNames(const char16_t* a, const char16_t* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) ++a, ++b;
  if (*a == *b) return 0;
  return static_cast<uint16_t>(*a) < static_cast<uint16_t>(*b) ? -1 : 1;
}

uint64_t RoundUp(uint64_t value, uint32_t alignment) {
  return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

// Element code of the eight primitive classes, -1 for any other class.
int32_t PrimitiveCode(KSContext* context, const KSClass* type) {
  if (!context || !type) return -1;
  static constexpr struct {
    KSBuiltinClass slot;
    int32_t code;
  } kPrimitives[] = {
      {kBuiltinPrimitiveBoolean, kElementUint8}, {kBuiltinByte, kElementInt8},   {kBuiltinShort, kElementInt16},
      {kBuiltinChar, kElementUint16},            {kBuiltinInt, kElementInt32},   {kBuiltinLong, kElementInt64},
      {kBuiltinFloat, kElementFloat32},          {kBuiltinDouble, kElementFloat64},
  };
  for (const auto& row : kPrimitives)
    if (context->GetBuiltinClass(row.slot) == type) return row.code;
  return -1;
}

KSTypedArrayPointerClass* AsPointerClass(KSClass* cls) { return ks_cast<KSTypedArrayPointerClass>(cls); }

bool PointsAtNothing(KSObject* value) { return !value || !value->GetObject(); }

}  // namespace

KSStructuredPointerClass* AsStructureClass(KSObject* object) { return ks_cast<KSStructuredPointerClass>(object); }

// ---------------------------------------------------------------------------
// KSStructuredPointerClass

KSStructuredPointerClass::KSStructuredPointerClass(KSClass* cls, const char16_t* name)
    : KSTypedArrayPointerClass(cls, name, kElementObject) {}

KSStructuredPointerClass::~KSStructuredPointerClass() { KSStructuredPointerClass::ClearMembers(); }

void KSStructuredPointerClass::ClearMembers() {
  for (uint32_t i = 0; i < m_fields.GetLength(); ++i) {
    Entry* entry = m_fields.GetAt(i);
    if (!entry) continue;
    ReleaseWithoutContext(entry->field.initial);
    delete entry;
  }
  m_fields.FreeStorage();
  m_order.FreeStorage();
  m_embedded.FreeStorage();
  m_image.FreeStorage();
  KSTypedArrayPointerClass::ClearMembers();
}

uint32_t KSStructuredPointerClass::InsertEntry(const char16_t* name, const Field& field) {
  auto* entry = new Entry{SString(name ? name : u""), field};
  if (!entry) {
    ReleaseWithoutContext(field.initial);
    return UINT32_MAX;
  }
  // After the entries of the same name: the earlier one is found first.
  uint32_t low = 0, high = m_fields.GetLength();
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    if (CompareNames(m_fields.GetAt(middle)->name.GetString(), entry->name.GetString()) <= 0)
      low = middle + 1;
    else
      high = middle;
  }
  const uint32_t before = m_fields.GetLength();
  m_fields.InsertAt(low, entry);
  if (m_fields.GetLength() != before + 1) {
    ReleaseWithoutContext(field.initial);
    delete entry;
    return UINT32_MAX;
  }
  return low;
}

void KSStructuredPointerClass::AppendToOrder(uint32_t index) {
  // The indexes at and after the new entry moved up by one; a new field
  // lies after every other, so it goes last.
  int32_t* data = m_order.GetData();
  for (uint32_t i = 0; i < m_order.GetLength(); ++i)
    if (static_cast<uint32_t>(data[i]) >= index) ++data[i];
  const uint32_t before = m_order.GetLength();
  m_order.Add(static_cast<int32_t>(index));
  if (m_order.GetLength() != before + 1 || m_order.GetLength() != m_fields.GetLength()) SortFieldsByOffset();
}

void KSStructuredPointerClass::SortFieldsByOffset() {
  const uint32_t count = m_fields.GetLength();
  MSystem::SArray<int32_t> order;
  if (!order.TryReserve(count)) {
    m_order.FreeStorage();
    return;
  }
  for (uint32_t i = 0; i < count; ++i) order.Add(static_cast<int32_t>(i));
  // Ascending offset; equal offsets keep the table order.
  int32_t* data = order.GetData();
  std::stable_sort(data, data + count, [this](int32_t x, int32_t y) {
    return m_fields.GetAt(static_cast<uint32_t>(x))->field.offset < m_fields.GetAt(static_cast<uint32_t>(y))->field.offset;
  });
  m_order = static_cast<MSystem::SArray<int32_t>&&>(order);
}

void KSStructuredPointerClass::GrowImage(uint32_t size) {
  if (m_image.GetLength() < size && KSCompileBudget::Take(size - m_image.GetLength()) && m_image.TryReserve(size))
    m_image.SetLength(size);
}

bool KSStructuredPointerClass::HoldImage(KSContext* context, uint64_t size) {
  if (size <= m_image.GetLength()) return true;
  if (size <= static_cast<uint64_t>(kMaxBufferBytes)) GrowImage(static_cast<uint32_t>(size));
  if (size <= m_image.GetLength()) return true;
  // Without room for the default image its initial values would be lost.
  SString message(GetName());
  message += kMessageBadInitialValue;
  RaiseOnce(context, message.GetString());
  return false;
}

void KSStructuredPointerClass::AddField(KSContext* context, const char16_t* name, KSClass* type, uint32_t attributes,
                                        uint32_t count, KSObject* initial, const void* documentation) {
  int32_t code = PrimitiveCode(context, type);
  uint32_t elementSize = 4, alignment = 4;
  KSStructuredPointerClass* structure = code < 0 ? AsStructureClass(type) : nullptr;
  if (code >= 0) {
    elementSize = alignment = GetElementTypeSize(code);
  } else {
    code = kElementObject;
    if (structure) {
      if (structure == this) RaiseOnce(context, u"構造体が入れ子になっています");
      elementSize = structure->m_nSize;
      alignment = structure->m_nAlignment;
    }
  }
  if (alignment > m_nMaxAlignment) alignment = m_nMaxAlignment;
  if (alignment == 0) alignment = 1;
  const uint64_t offset = RoundUp(m_nSize, alignment);
  uint64_t fieldSize = elementSize;
  KSClass* fieldClass = type;
  if (count != 0) {
    fieldSize = uint64_t{count} * elementSize;
    if (code != kElementObject && context)
      fieldClass = context->GetBuiltinClass(static_cast<KSBuiltinClass>(kBuiltinUint8Pointer + code));
    code = kElementObject;
  }
  // A layout past the largest buffer could never be allocated.
  if (offset + fieldSize > static_cast<uint64_t>(kMaxBufferBytes)) {
    RaiseOnce(context, kMessageBadFieldLength);
    return;
  }
  Field field{static_cast<uint32_t>(offset), static_cast<uint32_t>(fieldSize), attributes, code, fieldClass,
              AddRef(initial), documentation};
  const uint32_t index = InsertEntry(name, field);
  m_nSize = static_cast<uint32_t>(offset + fieldSize);
  if (alignment > m_nAlignment) m_nAlignment = alignment;
  if (index != UINT32_MAX) AppendToOrder(index);
  if (initial) {
    if (HoldImage(context, m_nSize)) WriteInitialValue(context, field.offset, field.size, code, fieldClass, initial);
  } else if (structure && structure->m_nSize && structure->m_image.GetLength() >= structure->m_nSize) {
    if (HoldImage(context, m_nSize)) {
      for (uint64_t at = 0; at + structure->m_nSize <= field.size; at += structure->m_nSize)
        std::memcpy(m_image.GetData() + field.offset + at, structure->m_image.GetData(), structure->m_nSize);
    }
  }
}

void KSStructuredPointerClass::InheritFrom(KSContext* context, KSClass* base) {
  if (!base) return;
  const bool pendingBefore = context && context->HasException();
  SetBaseClass(context, base);
  if (GetBaseClass() != base || (!pendingBefore && context && context->HasException())) return;
  KSStructuredPointerClass* structure = AsStructureClass(base);
  if (!structure || structure == this) return;
  AddContained(structure, 0);
  for (uint32_t i = 0; i < structure->m_fields.GetLength(); ++i) {
    const Entry* entry = structure->m_fields.GetAt(i);
    Field field = entry->field;
    AddRef(field.initial);
    InsertEntry(entry->name.GetString(), field);
  }
  m_nSize = structure->m_nSize;
  m_nMaxAlignment = structure->m_nMaxAlignment;
  m_nAlignment = structure->m_nAlignment;
  SortFieldsByOffset();
}

void KSStructuredPointerClass::EmbedStructure(KSContext* context, KSClass* cls) {
  if (!cls) return;
  const bool pendingBefore = context && context->HasException();
  const int32_t interfaces = GetInterfaceCount();
  AddInterface(context, cls);
  if (GetInterfaceCount() != interfaces + 1 || (!pendingBefore && context && context->HasException())) return;
  KSStructuredPointerClass* structure = AsStructureClass(cls);
  if (!structure || structure == this) return;
  const uint64_t offset = RoundUp(m_nSize, structure->m_nAlignment);
  if (offset + structure->m_nSize > static_cast<uint64_t>(kMaxBufferBytes)) {
    RaiseOnce(context, kMessageBadBaseStructure);
    return;
  }
  AddContained(structure, static_cast<uint32_t>(offset));
  m_nSize = static_cast<uint32_t>(offset + structure->m_nSize);
  if (structure->m_nAlignment > m_nAlignment) m_nAlignment = structure->m_nAlignment;
  for (uint32_t i = 0; i < structure->m_fields.GetLength(); ++i) {
    const Entry* entry = structure->m_fields.GetAt(i);
    if (FindField(entry->name.GetString())) continue;
    Field field = entry->field;
    field.offset += static_cast<uint32_t>(offset);
    AddRef(field.initial);
    InsertEntry(entry->name.GetString(), field);
  }
  SortFieldsByOffset();
}

const KSStructuredPointerClass::Field* KSStructuredPointerClass::FindField(const char16_t* name) const {
  uint32_t low = 0, high = m_fields.GetLength();
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    const Entry* entry = m_fields.GetAt(middle);
    const int32_t order = CompareNames(entry->name.GetString(), name);
    if (order < 0) {
      low = middle + 1;
    } else if (order > 0) {
      high = middle;
    } else {
      // The first of equal names.
      uint32_t first = middle;
      while (first > low && CompareNames(m_fields.GetAt(first - 1)->name.GetString(), name) == 0) --first;
      return &m_fields.GetAt(first)->field;
    }
  }
  return nullptr;
}

const KSStructuredPointerClass::Field* KSStructuredPointerClass::GetField(int32_t index) const {
  const Entry* entry = index >= 0 ? m_fields.GetAt(static_cast<uint32_t>(index)) : nullptr;
  return entry ? &entry->field : nullptr;
}

const char16_t* KSStructuredPointerClass::GetFieldName(int32_t index) const {
  const Entry* entry = index >= 0 ? m_fields.GetAt(static_cast<uint32_t>(index)) : nullptr;
  return entry ? entry->name.GetString() : nullptr;
}

int32_t KSStructuredPointerClass::OffsetOf(const KSClass* cls) const {
  if (!cls) return -1;
  if (cls == this) return 0;
  for (uint32_t i = 0; i < m_embedded.GetLength(); ++i)
    if (m_embedded[i].cls == cls) return static_cast<int32_t>(m_embedded[i].offset);
  return -1;
}

void KSStructuredPointerClass::AddContained(KSStructuredPointerClass* cls, uint32_t offset) {
  // The structure, then everything it contains, in the order a search
  // through the embedding tree meets them; a class met again keeps its
  // first offset. Flat, so that a lookup never walks shared branches
  // once per path. The structure's own list holds each class once, so
  // only the entries there before need checking.
  const uint32_t before = m_embedded.GetLength();
  auto add = [this, before](KSStructuredPointerClass* one, uint32_t at) {
    for (uint32_t i = 0; i < before; ++i)
      if (m_embedded[i].cls == one) return;
    m_embedded.Add(Embedded{one, at});
  };
  add(cls, offset);
  for (uint32_t i = 0; i < cls->m_embedded.GetLength(); ++i)
    if (cls->m_embedded[i].cls != cls) add(cls->m_embedded[i].cls, offset + cls->m_embedded[i].offset);
}

void KSStructuredPointerClass::FillWithImage(uint8_t* memory, uint64_t count) const {
  if (!memory || m_nSize == 0 || m_image.GetLength() == 0) return;
  const uint32_t bytes = m_image.GetLength() < m_nSize ? m_image.GetLength() : m_nSize;
  for (uint64_t i = 0; i < count; ++i) std::memcpy(memory + i * m_nSize, m_image.GetData(), bytes);
}

KSArrayBuffer* KSStructuredPointerClass::NewBuffer(KSContext* context, uint32_t n) {
  if (!context) return nullptr;
  // In 64 bits: a wrapped product would allocate little and fill n.
  const uint64_t bytes = uint64_t{n} * m_nSize;
  if (bytes > static_cast<uint64_t>(kMaxBufferBytes)) return nullptr;
  KSClass* bufferClass = context->GetClassByPath(u"ArrayBuffer");
  if (!bufferClass) bufferClass = context->GetBuiltinClass(kBuiltinArrayBuffer);
  auto* buffer = new KSArrayBuffer(bufferClass);
  if (!buffer) return nullptr;
  if (!buffer->Allocate(static_cast<uint32_t>(bytes))) {
    ReleaseValue(context, buffer);
    return nullptr;
  }
  FillWithImage(buffer->GetMemory(), n);
  return buffer;
}

void KSStructuredPointerClass::WriteInitialValue(KSContext* context, uint32_t position, uint32_t size, int32_t code,
                                                 KSClass* cls, KSObject* value) {
  // Each level of a nested value writes inside the bytes of its field.
  struct Writer {
    KSStructuredPointerClass* self;
    KSContext* context;
    void Write(uint64_t position, uint32_t size, int32_t code, KSClass* cls, KSObject* value, int32_t depth) {
      if (depth > kMaxInitialDepth) return;
      if (!self->HoldImage(context, position + size)) return;
      uint8_t* at = self->m_image.GetData() + position;
      KSObject* object = value ? value->GetObject() : nullptr;
      if (code >= kElementUint8 && code <= kElementFloat64) {
        const uint32_t width = GetElementTypeSize(code) < size ? GetElementTypeSize(code) : size;
        int64_t integer = 0;
        double real = 0;
        if (code == kElementInt64 && object && object->IsNumber() && !object->IsInteger() &&
            object->AsDouble(real)) {
          // A real keeps all of its integer part in a 64-bit field.
          StoreLittleEndian(at, width, static_cast<uint64_t>(RoundToInt64(real)));
        } else if (code <= kElementInt64) {
          if (!object || !object->AsInteger(integer)) {
            RaiseOnce(context, kMessageBadFieldInitialValue);
            return;
          }
          StoreLittleEndian(at, width, static_cast<uint64_t>(integer));
        } else {
          if (!object || !object->AsDouble(real)) {
            RaiseOnce(context, kMessageBadFieldInitialValue);
            return;
          }
          if (code == kElementFloat32)
            StoreLittleEndian(at, width, BitsOfFloat(static_cast<float>(real)));
          else
            StoreLittleEndian(at, width, BitsOfDouble(real));
        }
        return;
      }
      if (KSStructuredPointerClass* structure = AsStructureClass(cls)) {
        if (!object) return;
        const int64_t count = object->GetElementCount();
        const MSystem::SArray<int32_t>& order = structure->m_order;
        for (int64_t i = 0; i < count && i < order.GetLength(); ++i) {
          const Field* field = structure->GetField(order[static_cast<uint32_t>(i)]);
          if (!field || uint64_t{field->offset} + field->size > size) continue;
          KSObject* element = object->GetElementAt(context, i);
          Write(position + field->offset, field->size, field->code, field->cls, element, depth + 1);
          KSObject::ReleaseValue(context, element);
          if (context && context->HasException()) return;
        }
        return;
      }
      if (KSTypedArrayPointerClass* pointerClass = AsPointerClass(cls)) {
        const int32_t element = pointerClass->GetElementType();
        const uint32_t elementSize = GetElementTypeSize(element);
        if (!object || element < kElementUint8 || element > kElementFloat64 || elementSize == 0) {
          RaiseOnce(context, kMessageBadStructureInitialValue);
          return;
        }
        const int64_t count = object->GetElementCount();
        for (int64_t i = 0; i < count && i < size / elementSize; ++i) {
          KSObject* item = object->GetElementAt(context, i);
          Write(position + uint64_t(i) * elementSize, elementSize, element, nullptr, item, depth + 1);
          KSObject::ReleaseValue(context, item);
          if (context && context->HasException()) return;
        }
        return;
      }
      RaiseOnce(context, kMessageBadStructureInitialValue);
    }
  };
  Writer{this, context}.Write(position, size, code, cls, value, 0);
}

namespace {

// The modifier words of an attribute word, as declarations write them.
SString ModifierText(uint32_t bits) {
  SString text;
  switch (bits & 3) {
    case 1: text = u"protected"; break;
    case 2: text = u"private"; break;
    default: text = u"public"; break;
  }
  if (bits & 0x100) text += u" static";
  if (bits & 0x200) text += u" abstract";
  if (bits & 0x400) text += u" const";
  if (bits & 0x800) text += u" native";
  if (bits & 0x1000) text += u" synchronized";
  return text;
}

}  // namespace

void KSStructuredPointerClass::WriteFieldDeclaration(MSystem::SOutputStream* output, const char16_t* name,
                                                     const Field& field) {
  if (!output) return;
  SString text = ModifierText(field.attributes & 0xFFFF);
  if (!text.IsEmpty()) text += u" ";
  SString suffix;
  auto* pointerClass = ks_cast<KSTypedArrayPointerClass>(field.cls);
  if (pointerClass && !AsStructureClass(field.cls)) {
    const char16_t* typeName = pointerClass->GetElementTypeName();
    text += typeName ? typeName : u"";
    const uint32_t elementSize = pointerClass->GetElementSize();
    suffix = u"[";
    if (elementSize) suffix += SString(static_cast<int64_t>(field.size / elementSize), 0, 10);
    suffix += u"]";
  } else if (field.cls) {
    SString full;
    text += field.cls->GetFullName(full);
  }
  text += u" ";
  text += name ? name : u"";
  text += suffix;
  if (field.code >= kElementUint8 && field.code <= kElementFloat64 && field.initial) {
    const SString value = FormatInitialValue(field.initial);
    if (!value.IsEmpty()) {
      text += u" = ";
      text += value;
    }
  }
  output->WriteText(text, 1);
}

void KSStructuredPointerClass::WritePrototypeMembers(KSContext*, MSystem::SOutputStream* output) {
  if (!output) return;
  for (uint32_t i = 0; i < m_order.GetLength(); ++i) {
    const int32_t index = m_order[i];
    const Field* field = GetField(index);
    if (!field) continue;
    WriteFieldDeclaration(output, GetFieldName(index), *field);
    output->WriteText(SString(u" ;\r\n"), 1);
  }
}

void KSStructuredPointerClass::Initialize(KSContext* context) {
  if (!GetBaseClass() && context) {
    KSClass* structure = context->GetBuiltinClass(kBuiltinStructure);
    if (structure && structure != this) InheritFrom(context, structure);
  }
  DefineMembers(context);
  SetDefined();
}

void KSStructuredPointerClass::DefineMembers(KSContext* context) {
  if (context) SetPrototypeObject(context, NewNullValue(context));
}

void KSStructuredPointerClass::FinishDefinition(KSContext*) {
  m_nSize = static_cast<uint32_t>(RoundUp(m_nSize, m_nAlignment));
  bool any = false;
  for (uint32_t i = 0; i < m_image.GetLength() && !any; ++i) any = m_image[i] != 0;
  if (any)
    GrowImage(m_nSize);
  else
    m_image.FreeStorage();
}

KSObject* KSStructuredPointerClass::NewNullValue(KSContext* context) {
  return context ? context->NewStructuredPointer(this, nullptr, 0, -1) : nullptr;
}

KSObject* KSStructuredPointerClass::CastValue(KSContext* context, KSObject* value, int32_t mode) {
  if (!context) return nullptr;
  if (PointsAtNothing(value)) return NewNullValue(context);
  auto* pointer = ks_cast<KSStructuredPointer>(value->GetObject());
  if (!pointer) return nullptr;
  KSStructuredPointerClass* from = pointer->GetStructureClass();
  KSArrayBuffer* buffer = pointer->GetBuffer();
  // A null value of this very class stays itself: a constructor of the
  // class is called with it as this and must fill that instance.
  if (!buffer && from == this) return AddRef(pointer);
  if (!buffer || !from) return NewNullValue(context);
  // An array element converts to a pointer of its own, which may be
  // assigned to (as a stored copy must be).
  if (from == this) return pointer->IsArrayElement() ? pointer->Clone(context) : AddRef(pointer);
  if (pointer->GetWindowLength() < from->m_nSize) return NewNullValue(context);
  const int32_t inner = from->OffsetOf(this);
  if (inner >= 0) {
    AddRef(buffer);
    return context->NewStructuredPointer(this, buffer, pointer->GetPosition() + static_cast<uint32_t>(inner),
                                         static_cast<int32_t>(m_nSize));
  }
  if (mode == 1) {
    const int32_t outer = OffsetOf(from);
    if (outer >= 0 && pointer->GetPosition() >= static_cast<uint32_t>(outer) &&
        uint64_t(outer) + pointer->GetWindowLength() >= m_nSize) {
      AddRef(buffer);
      return context->NewStructuredPointer(this, buffer, pointer->GetPosition() - static_cast<uint32_t>(outer),
                                           static_cast<int32_t>(m_nSize));
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// KSStructuredPointer

KSStructuredPointer::KSStructuredPointer(KSStructuredPointerClass* cls, KSArrayBuffer* buffer, uint32_t position,
                                         int32_t length)
    : KSTypedArrayPointer(cls, nullptr, kElementObject, 0, 0, kKindStructuredPointer) {
  SetStructureTarget(buffer, cls, position, length);
}

void KSStructuredPointer::SetStructureTarget(KSArrayBuffer* buffer, KSStructuredPointerClass* cls,
                                             uint32_t position, int32_t length) {
  m_bElement = false;
  SetTarget(buffer, kElementObject, position, length);
  if (cls) m_pClass = cls;
  KSStructuredPointerClass* structure = GetStructureClass();
  m_nElementSize = structure ? structure->GetStructureSize() : 0;
}

KSStructuredPointerClass* KSStructuredPointer::GetStructureClass() const { return AsStructureClass(m_pClass); }

void KSStructuredPointer::MakeNull(KSContext* context) {
  KSArrayBuffer* old = m_pBuffer;
  m_pBuffer = nullptr;
  m_nPosition = 0;
  m_nLength = 0;
  ReleaseValue(context, old);
}

bool KSStructuredPointer::Equals(KSObject* other) {
  if (!other) return m_pBuffer == nullptr;
  if (auto* pointer = ks_cast<KSStructuredPointer>(other->GetObject())) {
    return pointer->m_pBuffer == m_pBuffer && pointer->m_pClass == m_pClass && pointer->m_nPosition == m_nPosition &&
           pointer->m_nLength == m_nLength;
  }
  if (PointsAtNothing(other)) return m_pBuffer == nullptr;
  return false;
}

KSObject* KSStructuredPointer::Clone(KSContext* context) {
  if (!context) return nullptr;
  AddRef(m_pBuffer);
  return context->NewStructuredPointer(GetStructureClass(), m_pBuffer, m_nPosition, static_cast<int32_t>(m_nLength));
}

KSObject* KSStructuredPointer::Duplicate(KSContext* context) {
  if (!context) return nullptr;
  KSArrayBuffer* copy = nullptr;
  if (m_pBuffer) {
    copy = new KSArrayBuffer(m_pBuffer->GetClass());
    if (!copy || !copy->Allocate(m_pBuffer->GetSize())) {
      ReleaseValue(context, copy);
      return nullptr;
    }
    if (m_pBuffer->GetSize()) std::memcpy(copy->GetMemory(), m_pBuffer->GetMemory(), m_pBuffer->GetSize());
  }
  KSObject* made =
      context->NewStructuredPointer(GetStructureClass(), copy, m_nPosition, static_cast<int32_t>(m_nLength));
  if (auto* pointer = ks_cast<KSStructuredPointer>(made); pointer && !copy) {
    // A null pointer keeps its window as it was.
    pointer->m_nPosition = m_nPosition;
    pointer->m_nLength = m_nLength;
  }
  return made;
}

KSObject* KSStructuredPointer::GetElementAt(KSContext* context, int64_t index) {
  const uint64_t size = m_nElementSize;
  const uint64_t end = index >= 0 && index < (int64_t{1} << 32) ? (uint64_t(index) + 1) * size : 0;
  if (index < 0 || index >= (int64_t{1} << 32) || m_nLength < end || !m_pBuffer ||
      !m_pBuffer->AddressOf(uint64_t{m_nPosition} + end - size, size)) {
    RaiseOnce(context, kMessageIndexOutside, u"IndexOutOfBoundsException");
    return nullptr;
  }
  if (!context) return nullptr;
  AddRef(m_pBuffer);
  KSObject* element = context->NewStructuredPointer(GetStructureClass(), m_pBuffer,
                                                    static_cast<uint32_t>(m_nPosition + end - size),
                                                    static_cast<int32_t>(size));
  if (auto* pointer = ks_cast<KSStructuredPointer>(element)) pointer->m_bElement = true;
  return element;
}

KSObject* KSStructuredPointer::SetElementAt(KSContext* context, int64_t, KSObject* value) {
  RaiseOnce(context, kMessageStructureArrayAssignment);
  ReleaseValue(context, value);
  return nullptr;
}

int64_t KSStructuredPointer::GetElementCount() {
  // A null pointer has no elements (a class's prototype is one, and an
  // interface check counts them).
  if (!m_pBuffer) return 0;
  return m_nElementSize ? m_nLength / m_nElementSize : 2147483647;
}
int64_t KSStructuredPointer::GetLength() { return GetElementCount(); }

KSObject* KSStructuredPointer::GetMember(KSContext* context, const char16_t* name) {
  KSStructuredPointerClass* structure = GetStructureClass();
  const KSStructuredPointerClass::Field* field = structure ? structure->FindField(name) : nullptr;
  if (!field || !context) return nullptr;
  if (!m_pBuffer || m_nLength < structure->GetStructureSize()) {
    RaiseOnce(context, u"不正な構造体ポインタのメンバ参照です");
    return nullptr;
  }
  const uint32_t at = m_nPosition + field->offset;
  KSObject* member = nullptr;
  if (field->code >= kElementUint8 && field->code <= kElementFloat64) {
    AddRef(m_pBuffer);
    member = context->NewReferenceNumber(m_pBuffer, at, field->code);
  } else if (KSStructuredPointerClass* inner = AsStructureClass(field->cls)) {
    AddRef(m_pBuffer);
    member = context->NewStructuredPointer(inner, m_pBuffer, at, static_cast<int32_t>(field->size));
  } else if (auto* pointerClass = ks_cast<KSTypedArrayPointerClass>(field->cls)) {
    AddRef(m_pBuffer);
    member = context->NewTypedArrayPointer(m_pBuffer, pointerClass->GetElementType(), at,
                                           static_cast<int32_t>(field->size), pointerClass, true);
  }
  if (member) {
    member->SetAttributes(field->attributes);
    member->SetDocumentation(field->documentation);
  }
  return member;
}

KSObject* KSStructuredPointer::SetMember(KSContext* context, const char16_t* name, KSObject* value) {
  const bool pendingBefore = context && context->HasException();
  KSObject* member = GetMember(context, name);
  if (!member) {
    ReleaseValue(context, value);
    if (!pendingBefore && context && context->HasException()) return nullptr;
    SString message(name ? name : u"");
    message += kMessageUndefinedMember;
    RaiseOnce(context, message.GetString());
    return nullptr;
  }
  if (value) {
    ReleaseValue(context, member->OpAssign(context, value));
    ReleaseValue(context, value);
  } else {
    RaiseOnce(context, kMessageAssigningNull);
  }
  return member;
}

KSObject* KSStructuredPointer::Moved(KSContext* context, KSObject* operand, bool forward) {
  uint32_t position, length;
  if (!context || !MovedWindow(operand, forward, position, length)) return nullptr;
  AddRef(m_pBuffer);
  KSObject* made = context->NewStructuredPointer(GetStructureClass(), m_pBuffer, position, static_cast<int32_t>(length));
  if (auto* pointer = ks_cast<KSStructuredPointer>(made)) {
    // The window moves as it is, even where it now ends past the buffer.
    pointer->m_nPosition = position;
    pointer->m_nLength = length;
  }
  return made;
}

KSObject* KSStructuredPointer::OpAdd(KSContext* context, KSObject* operand) { return Moved(context, operand, true); }
KSObject* KSStructuredPointer::OpSubtract(KSContext* context, KSObject* operand) {
  return Moved(context, operand, false);
}

KSObject* KSStructuredPointer::OpAssign(KSContext* context, KSObject* value) {
  // Only the fresh element itself: one kept in an array or a variable
  // has more than the one reference of the expression that holds it.
  if (m_bElement && GetRefCount() == 1) {
    RaiseOnce(context, kMessageStructureArrayAssignment);
    return nullptr;
  }
  KSStructuredPointerClass* self = GetStructureClass();
  KSObject* object = value ? value->GetObject() : nullptr;
  if (auto* other = ks_cast<KSStructuredPointer>(object)) {
    KSStructuredPointerClass* from = other->GetStructureClass();
    const int32_t inner = from ? from->OffsetOf(self) : -1;
    if (inner < 0 || !self) {
      RaiseOnce(context, u"ポインタ型を変換できません");
      return nullptr;
    }
    if (other == this) return AddRef(this);
    if (other->m_pBuffer && other->m_nLength >= from->GetStructureSize()) {
      const uint32_t length = from == self ? other->m_nLength - static_cast<uint32_t>(inner) : self->GetStructureSize();
      AddRef(other->m_pBuffer);
      SetStructureTarget(other->m_pBuffer, self, other->m_nPosition + static_cast<uint32_t>(inner),
                         static_cast<int32_t>(length));
    } else {
      MakeNull(context);
    }
    return AddRef(this);
  }
  if (PointsAtNothing(value)) {
    MakeNull(context);
    return AddRef(this);
  }
  RaiseOnce(context, kMessageNotAPointerValue);
  return nullptr;
}

}  // namespace Kavren
