// Array buffers and typed array pointers.
#include "kavren/ks_array_buffer.h"

#include <cstring>

#include "kavren/ks_class.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_messages.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(KSArrayBuffer, "Kavren::KSArrayBuffer")
ZSL_IMPLEMENT_NAMED_CLASS(KSTypedArrayPointer, "Kavren::KSTypedArrayPointer")

namespace {

struct ElementType {
  const char16_t* pointerClass;
  const char16_t* typeName;
  const char16_t* pointerTypeName;
  uint32_t size;
};

constexpr ElementType kElementTypes[kElementTypeCount] = {
    {u"Uint8Pointer", u"uint8", u"uint8", 1},     {u"Int8Pointer", u"byte", u"int8", 1},
    {u"Uint16Pointer", u"char", u"uint16", 2},    {u"Int16Pointer", u"short", u"int16", 2},
    {u"Uint32Pointer", u"uint", u"uint32", 4},    {u"Int32Pointer", u"int", u"int32", 4},
    {u"Int64Pointer", u"long", u"int64", 8},      {u"Float32Pointer", u"float", u"float32", 4},
    {u"Float64Pointer", u"double", u"float64", 8}, {nullptr, u"Object", u"<object>", 4},
};


bool PointsAtNothing(KSObject* other) { return !other || !other->GetObject(); }

}  // namespace

uint32_t GetElementTypeSize(int32_t code) {
  return code >= 0 && code < kElementTypeCount ? kElementTypes[code].size : 0;
}

const char16_t* GetElementTypeName(int32_t code, bool pointerText) {
  if (code < 0 || code >= kElementTypeCount) return nullptr;
  return pointerText ? kElementTypes[code].pointerTypeName : kElementTypes[code].typeName;
}

const char16_t* GetElementPointerClassName(int32_t code) {
  return code >= 0 && code < kElementTypeCount ? kElementTypes[code].pointerClass : nullptr;
}

// ---------------------------------------------------------------------------
// KSArrayBuffer

namespace {
std::atomic<StorageMoveGuard> g_storageMoveGuard{nullptr};

// Holds the storage move guard for a scope when the buffer is mapped; an
// unmapped buffer pays one load.
class MoveScope {
 public:
  explicit MoveScope(const KSArrayBuffer& buffer)
      : m_guard(buffer.IsMapped() ? g_storageMoveGuard.load(std::memory_order_acquire) : nullptr) {
    if (m_guard) m_guard(true);
  }
  ~MoveScope() {
    if (m_guard) m_guard(false);
  }
  MoveScope(const MoveScope&) = delete;
  MoveScope& operator=(const MoveScope&) = delete;

 private:
  StorageMoveGuard m_guard;
};

std::atomic<AttachedCopyNotice> g_attachedCopyNotice{nullptr};
}  // namespace

void SetAttachedCopyNotice(AttachedCopyNotice notice) {
  g_attachedCopyNotice.store(notice, std::memory_order_release);
}

void SetStorageMoveGuard(StorageMoveGuard guard) { g_storageMoveGuard.store(guard, std::memory_order_release); }
StorageMoveGuard GetStorageMoveGuard() { return g_storageMoveGuard.load(std::memory_order_acquire); }

KSArrayBuffer::KSArrayBuffer(KSClass* cls) : KSObject(cls, kKindOther, 0) {}

KSArrayBuffer::~KSArrayBuffer() { m_storage.FreeStorage(); }

bool KSArrayBuffer::Allocate(uint32_t n) {
  // No buffer is larger than the limit every script size is held to.
  if (n > static_cast<uint32_t>(kMaxBufferBytes)) return false;
  if (m_storage.GetLength() < n && !KSCompileBudget::Take(n - m_storage.GetLength())) return false;
  MoveScope scope(*this);
  if (m_storage.GetLength() < n) {
    if (!m_storage.TryReserve(n)) return false;
    m_storage.SetLength(n);  // the new bytes are zero
  }
  m_pMemory = m_storage.GetData();
  m_nSize = m_pMemory ? n : 0;
  return true;
}

void KSArrayBuffer::AttachMemory(uint8_t* address, uint32_t size) {
  MoveScope scope(*this);
  m_storage.FreeStorage();
  m_pMemory = address;
  m_nSize = address ? size : 0;
}

void KSArrayBuffer::DetachMemory() {
  if (!IsAttached()) return;
  MoveScope scope(*this);
  m_pMemory = nullptr;
  m_nSize = 0;
}

const char16_t* KSArrayBuffer::GetTypeName() { return u"ArrayBuffer"; }

bool KSArrayBuffer::ToString(SString& text) {
  // The length only: a host address is kept from scripts (equal values
  // print equal texts).
  text = u"buffer:{";
  text += SString(static_cast<int64_t>(m_nSize), 0, 10);
  text += u"bytes}";
  return true;
}

void KSArrayBuffer::ResetForReuse(KSContext* context) {
  m_storage.FreeStorage();
  m_pMemory = nullptr;
  m_nSize = 0;
  KSObject::ResetForReuse(context);
}

KSObject* KSArrayBuffer::Duplicate(KSContext*) {
  auto* copy = new KSArrayBuffer(m_pClass);
  if (!copy) return nullptr;
  // The owned bytes are copied only when the heap gives room for them
  // (a plain array copy would end the process when refused).
  const uint32_t owned = IsAttached() ? 0 : m_storage.GetLength();
  if (owned) {
    if (!copy->m_storage.TryReserve(owned)) {
      ReleaseWithoutContext(copy);
      return nullptr;
    }
    copy->m_storage.SetLength(owned);
    std::memcpy(copy->m_storage.GetData(), m_storage.GetData(), owned);
  }
  if (IsAttached()) {
    copy->m_pMemory = m_pMemory;
    copy->m_nSize = m_nSize;
    // A copy of a view of engine memory must end with the view.
    AttachedCopyNotice notice = g_attachedCopyNotice.load(std::memory_order_acquire);
    if (notice && !notice(this, copy)) {
      copy->m_pMemory = nullptr;
      copy->m_nSize = 0;
    }
  } else {
    copy->m_pMemory = copy->m_storage.GetData();
    copy->m_nSize = copy->m_pMemory ? copy->m_storage.GetLength() : 0;
  }
  return copy;
}

// ---------------------------------------------------------------------------
// KSTypedArrayPointer

KSTypedArrayPointer::KSTypedArrayPointer(KSClass* cls, KSArrayBuffer* buffer, int32_t code, uint32_t position,
                                         int32_t length)
    : KSObject(cls, kKindTypedArrayPointer, 0) {
  SetTarget(buffer, code, position, length);
}

KSTypedArrayPointer::KSTypedArrayPointer(KSClass* cls, KSArrayBuffer* buffer, int32_t code, uint32_t position,
                                         int32_t length, int32_t kind)
    : KSObject(cls, kind, 0) {
  SetTarget(buffer, code, position, length);
}

KSTypedArrayPointer::~KSTypedArrayPointer() { ReleaseWithoutContext(m_pBuffer); }

void KSTypedArrayPointer::SetTarget(KSArrayBuffer* buffer, int32_t code, uint32_t position, int32_t length) {
  KSArrayBuffer* old = m_pBuffer;
  m_pBuffer = buffer;
  ReleaseWithoutContext(old);
  m_nElementType = code;
  uint32_t size = GetElementTypeSize(code);
  if (code != kElementObject || size == 0 || m_nElementSize == 0) m_nElementSize = size;
  m_nPosition = 0;
  m_nLength = 0;
  if (buffer && position < buffer->GetSize()) {
    m_nPosition = position;
    m_nLength = buffer->GetSize() - position;
    if (length >= 0 && static_cast<uint32_t>(length) < m_nLength) m_nLength = static_cast<uint32_t>(length);
  }
}

uint8_t* KSTypedArrayPointer::GetDataAddress() const {
  return m_pBuffer ? m_pBuffer->AddressOf(m_nPosition, m_nLength) : nullptr;
}

uint8_t* KSTypedArrayPointer::GetAddress(uint32_t minimum) const {
  return m_nLength < minimum ? nullptr : GetDataAddress();
}

const char16_t* KSTypedArrayPointer::GetTypeName() {
  return m_pClass ? m_pClass->GetName().GetString() : u"TypedPointer";
}

KSObject* KSTypedArrayPointer::CastToClass(KSClass* cls) {
  return m_pClass && cls && m_pClass->IsDerivedFrom(cls) ? this : nullptr;
}

KSObject* KSTypedArrayPointer::CastToTypeName(const char16_t* name) {
  return m_pClass && name && m_pClass->IsDerivedFromName(name) ? this : nullptr;
}

bool KSTypedArrayPointer::IsObject() { return true; }
bool KSTypedArrayPointer::AsBoolean() { return m_pBuffer != nullptr; }

bool KSTypedArrayPointer::ToString(SString& text) {
  if (!m_pBuffer) {
    text = u"null";
    return true;
  }
  SString buffer;
  if (!m_pBuffer->ToString(buffer)) return false;
  text = u"pointer:{";
  text += buffer;
  text += u",offset:";
  text += SString(static_cast<int64_t>(m_nPosition), 0, 10);
  text += u",length:";
  text += SString(static_cast<int64_t>(m_nLength), 0, 10);
  text += u",type:";
  if (m_nElementType == kElementObject && m_pClass) {
    text += m_pClass->GetName();
  } else {
    const char16_t* name = GetElementTypeName(m_nElementType, true);
    text += name ? name : u"";
  }
  text += u"}";
  return true;
}

bool KSTypedArrayPointer::Equals(KSObject* other) {
  if (!other) return m_pBuffer == nullptr;
  if (auto* pointer = ks_cast<KSTypedArrayPointer>(other->GetObject())) {
    return pointer->m_pBuffer == m_pBuffer && pointer->m_nElementType == m_nElementType &&
           pointer->m_nPosition == m_nPosition && pointer->m_nLength == m_nLength;
  }
  if (PointsAtNothing(other)) return m_pBuffer == nullptr;
  return false;
}

void KSTypedArrayPointer::ResetForReuse(KSContext* context) {
  KSArrayBuffer* old = m_pBuffer;
  m_pBuffer = nullptr;
  m_nPosition = 0;
  m_nLength = 0;
  ReleaseValue(context, old);
  KSObject::ResetForReuse(context);
}

KSObject* KSTypedArrayPointer::Clone(KSContext* context) { return Duplicate(context); }

KSObject* KSTypedArrayPointer::Duplicate(KSContext* context) {
  if (!context) return nullptr;
  AddRef(m_pBuffer);
  KSObject* copy = context->NewTypedArrayPointer(m_pBuffer, m_nElementType, m_nPosition, static_cast<int32_t>(m_nLength),
                                                 m_pClass, false);
  if (auto* pointer = ks_cast<KSTypedArrayPointer>(copy)) pointer->m_nElementSize = m_nElementSize;
  return copy;
}

KSObject* KSTypedArrayPointer::GetElementAt(KSContext* context, int64_t index) {
  const uint64_t size = m_nElementSize;
  const uint64_t end = index >= 0 ? (static_cast<uint64_t>(index) + 1) * size : 0;
  // The window and the buffer's current size both bound the element.
  if (index < 0 || index >= (int64_t{1} << 32) || m_nLength < end || !m_pBuffer ||
      !m_pBuffer->AddressOf(uint64_t{m_nPosition} + end - size, size)) {
    if (context && !context->HasException())
      context->ThrowException(kMessageIndexOutside, u"IndexOutOfBoundsException");
    return nullptr;
  }
  if (!context) return nullptr;
  AddRef(m_pBuffer);
  return context->NewReferenceNumber(m_pBuffer, uint64_t{m_nPosition} + end - size, m_nElementType);
}

KSObject* KSTypedArrayPointer::SetElementAt(KSContext* context, int64_t index, KSObject* value) {
  KSObject* element = GetElementAt(context, index);
  if (element) ReleaseValue(context, element->OpAssign(context, value));
  ReleaseValue(context, value);
  return element;
}

int64_t KSTypedArrayPointer::GetElementCount() { return m_nElementSize ? m_nLength / m_nElementSize : 0; }

int64_t KSTypedArrayPointer::GetReachableElementCount() const {
  if (!m_nElementSize || !m_pBuffer) return 0;
  const uint64_t size = m_pBuffer->GetSize();
  const uint64_t reach = m_nPosition < size ? size - m_nPosition : 0;
  const uint64_t window = m_nLength < reach ? m_nLength : reach;
  return static_cast<int64_t>(window / m_nElementSize);
}

int64_t KSTypedArrayPointer::GetLength() { return GetElementCount(); }

KSObject* KSTypedArrayPointer::OpIncrement(KSContext*) {
  // The position stops short of wrapping round to the buffer's start.
  if (m_nPosition > UINT32_MAX - m_nElementSize) return AddRef(this);
  m_nPosition += m_nElementSize;
  m_nLength = m_nLength > m_nElementSize ? m_nLength - m_nElementSize : 0;
  return AddRef(this);
}

KSObject* KSTypedArrayPointer::OpDecrement(KSContext*) {
  uint32_t moved = m_nPosition < m_nElementSize ? m_nPosition : m_nElementSize;
  m_nPosition -= moved;
  m_nLength += moved;
  return AddRef(this);
}

bool KSTypedArrayPointer::MovedWindow(KSObject* operand, bool forward, uint32_t& position, uint32_t& length) const {
  int64_t n;
  if (!operand || !operand->AsInteger(n) || n < 0) return false;
  // In 64 bits: a wrapped distance would give back the same window.
  const uint64_t limit = forward ? m_nLength : m_nPosition;
  if (m_nElementSize && static_cast<uint64_t>(n) > limit) return false;
  const uint64_t d = static_cast<uint64_t>(n) * m_nElementSize;
  if (d > limit) return false;
  position = forward ? m_nPosition + static_cast<uint32_t>(d) : m_nPosition - static_cast<uint32_t>(d);
  length = forward ? m_nLength - static_cast<uint32_t>(d) : m_nLength + static_cast<uint32_t>(d);
  return true;
}

namespace {

KSObject* NewMovedPointer(KSContext* context, KSTypedArrayPointer* from, KSArrayBuffer* buffer, int32_t code,
                          uint32_t position, uint32_t length) {
  KSObject::AddRef(buffer);
  return context->NewTypedArrayPointer(buffer, code, position, static_cast<int32_t>(length), from->GetClass(), false);
}

}  // namespace

KSObject* KSTypedArrayPointer::OpAdd(KSContext* context, KSObject* operand) {
  uint32_t position, length;
  if (!context || !MovedWindow(operand, true, position, length)) return nullptr;
  KSObject* made = NewMovedPointer(context, this, m_pBuffer, m_nElementType, position, length);
  if (auto* pointer = ks_cast<KSTypedArrayPointer>(made)) {
    // The window moves as it is, even where it now ends past the buffer.
    pointer->m_nPosition = position;
    pointer->m_nLength = length;
    pointer->m_nElementSize = m_nElementSize;
  }
  return made;
}

KSObject* KSTypedArrayPointer::OpSubtract(KSContext* context, KSObject* operand) {
  uint32_t position, length;
  if (!context || !MovedWindow(operand, false, position, length)) return nullptr;
  KSObject* made = NewMovedPointer(context, this, m_pBuffer, m_nElementType, position, length);
  if (auto* pointer = ks_cast<KSTypedArrayPointer>(made)) {
    pointer->m_nPosition = position;
    pointer->m_nLength = length;
    pointer->m_nElementSize = m_nElementSize;
  }
  return made;
}

KSObject* KSTypedArrayPointer::OpEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(Equals(operand) ? 1 : 0) : nullptr;
}

KSObject* KSTypedArrayPointer::OpNotEqual(KSContext* context, KSObject* operand) {
  return context ? context->NewBoolean(Equals(operand) ? 0 : 1) : nullptr;
}

KSObject* KSTypedArrayPointer::OpAssign(KSContext* context, KSObject* value) {
  KSObject* object = value ? value->GetObject() : nullptr;
  if (auto* other = ks_cast<KSTypedArrayPointer>(object)) {
    // A Uint8Pointer takes any pointer, also after it took on another's
    // element type: its class, not that type, decides.
    auto* own = ks_cast<KSTypedArrayPointerClass>(m_pClass);
    const int32_t code = own ? own->GetElementType() : m_nElementType;
    if (code != kElementUint8 && m_nElementType != other->m_nElementType) {
      if (context && !context->HasException()) context->ThrowException(u"ポインタ型が一致しません");
      return nullptr;
    }
    if (other == this) return AddRef(this);
    uint32_t elementSize = other->m_nElementSize;
    AddRef(other->m_pBuffer);
    SetTarget(other->m_pBuffer, other->m_nElementType, other->m_nPosition, static_cast<int32_t>(other->m_nLength));
    m_nElementSize = elementSize;
    if (m_nElementSize && other->m_nPosition % m_nElementSize != 0 && context && !context->HasException())
      context->ThrowException(kMessageAlignmentError);
    return AddRef(this);
  }
  if (auto* buffer = ks_cast<KSArrayBuffer>(object)) {
    AddRef(buffer);
    uint32_t elementSize = m_nElementSize;
    SetTarget(buffer, m_nElementType, 0, -1);
    m_nElementSize = elementSize;
    return AddRef(this);
  }
  if (PointsAtNothing(value)) {
    KSArrayBuffer* old = m_pBuffer;
    m_pBuffer = nullptr;
    m_nPosition = 0;
    m_nLength = 0;
    ReleaseValue(context, old);
    return AddRef(this);
  }
  if (context && !context->HasException()) context->ThrowException(kMessageNotAPointerValue);
  return nullptr;
}

}  // namespace Kavren
