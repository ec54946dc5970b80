// The script classes "ArrayBuffer" and "Uint8Pointer" to "Float64Pointer".
#include <cstring>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_messages.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;
using Args = KSContext::SArgList;

namespace {

// Native functions behind the script classes for raw buffers and typed pointers, and the code that
// registers them there. A call casts self to its native object, reads its arguments through
// SArgList and then works on the buffer or on the pointer's window. The pointer constructors end
// in SetTarget, which takes over one buffer reference, so they first gain one by creating the
// buffer or by AddRef. Constructors and memory functions return null on success too, so a failure
// shows only in the context's exception.
constexpr int32_t kConst = KSClass::kNativeConst;

// Keeps an exception that is already pending, so the first failure is the one the script sees. The
// result is null in every case, which lets callers write return Fail(...).
KSObject* Fail(KSContext* context, const char16_t* message, const char16_t* className = nullptr) {
  if (context && !context->HasException()) context->ThrowException(message, className);
  return nullptr;
}

KSArrayBuffer* AsBuffer(KSObject* object) { return ks_cast<KSArrayBuffer>(object ? object->GetObject() : nullptr); }
KSTypedArrayPointer* AsPointer(KSObject* object) {
  return ks_cast<KSTypedArrayPointer>(object ? object->GetObject() : nullptr);
}

// ---------------------------------------------------------------------------
// ArrayBuffer

KSObject* BufferConstruct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSArrayBuffer* buffer = AsBuffer(self);
  if (!buffer) return Fail(context, u"ArrayBuffer 構築関数の this が ArrayBuffer ではありません");
  Args args(arguments, static_cast<uint32_t>(count));
  int32_t length = args.GetInteger(0, 0);
  // A negative length makes an empty buffer.
  if (!buffer->Allocate(length > 0 ? static_cast<uint32_t>(length) : 0))
    return Fail(context, u"ArrayBuffer の初期値が不正です");
  return nullptr;
}

KSObject* BufferLength(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSArrayBuffer* buffer = AsBuffer(self);
  if (!buffer) return Fail(context, u"ArrayBuffer.length 関数の this が ArrayBuffer ではありません");
  return context->NewInteger(buffer->GetSize(), 7);
}

// A static function: self is ignored and the target comes from the first argument. A missing count
// is 0 and writes nothing.
KSObject* BufferMemset(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  KSTypedArrayPointer* destination = AsPointer(args.GetObject(0));
  if (!destination) return Fail(context, u"ArrayBuffer.memset 関数の引数が null です", u"NullPointerException");
  const int32_t fill = args.GetInteger(1, 0);
  uint32_t bytes = static_cast<uint32_t>(args.GetInteger(2, 0));
  // The count is unsigned here, so -1 arrives as 4294967295 and is cut to the window's length like
  // any other count that is too large.
  if (bytes > destination->GetWindowLength()) bytes = destination->GetWindowLength();
  // The window was clipped when it was set, but the buffer may have shrunk since. GetAddress
  // checks against the present size, and on null nothing is written and no exception is raised.
  // Only the low byte of fill counts: 300 writes 44.
  if (uint8_t* address = destination->GetAddress(bytes)) std::memset(address, fill & 0xFF, bytes);
  return nullptr;
}

KSObject* BufferMemmove(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  KSTypedArrayPointer* destination = AsPointer(args.GetObject(0));
  KSTypedArrayPointer* source = AsPointer(args.GetObject(1));
  if (!destination || !source)
    return Fail(context, u"ArrayBuffer.memmove 関数の引数が null です", u"NullPointerException");
  uint32_t bytes = static_cast<uint32_t>(args.GetInteger(2, 0));
  // The count is cut to the shorter window: 32 bytes asked, with 16 in the destination and 10 in
  // the source, copies 10.
  if (bytes > destination->GetWindowLength()) bytes = destination->GetWindowLength();
  if (bytes > source->GetWindowLength()) bytes = source->GetWindowLength();
  uint8_t* to = destination->GetAddress(bytes);
  const uint8_t* from = source->GetAddress(bytes);
  // Both pointers may be windows onto one buffer, so the ranges can overlap; memcpy would not do
  // here.
  if (to && from) std::memmove(to, from, bytes);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Typed pointers

constexpr const char16_t* kNotPointerInit = u"TypedArrayPointer 構築関数の this が TypedArrayPointer ではありません";

// The bytes of length elements of size; -1 when over the largest buffer.
int64_t BufferBytesFor(int32_t length, uint32_t size) {
  if (length <= 0) return 0;
  // Multiplied in 64 bits: 536870912 elements of 8 bytes are 4294967296 bytes, which would wrap to
  // 0 in 32 bits and pass the limit test.
  int64_t bytes = int64_t{length} * size;
  return bytes > kMaxBufferBytes ? -1 : bytes;
}

KSObject* PointerConstructLength(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSTypedArrayPointer* pointer = AsPointer(self);
  if (!pointer) return Fail(context, kNotPointerInit);
  Args args(arguments, static_cast<uint32_t>(count));
  const int64_t bytes = BufferBytesFor(args.GetInteger(0, 0), pointer->GetElementSize());
  KSClass* bufferClass = context->GetClassByPath(u"ArrayBuffer");
  // A size over the limit (-1) creates no buffer, and the test below then stops before -1 could be
  // cast to a huge unsigned size.
  auto* buffer = bytes >= 0 ? new KSArrayBuffer(bufferClass) : nullptr;
  if (!buffer || !buffer->Allocate(static_cast<uint32_t>(bytes))) {
    KSObject::ReleaseValue(context, buffer);
    SString message(pointer->GetClass() ? pointer->GetClass()->GetName() : SString(u"TypedPointer"));
    message += kMessageBadInitialValue;
    return Fail(context, message.GetString());
  }
  // SetTarget is given only the type code, so for kElementObject the pointer's own element size is
  // read before the call and put back after it. The other two constructors do the same.
  const uint32_t elementSize = pointer->GetElementSize();
  // Hands over the only reference to the new buffer, so it must not be released here afterwards.
  // Length -1 makes the window reach the buffer's end.
  pointer->SetTarget(buffer, pointer->GetElementType(), 0, -1);
  if (pointer->GetElementType() == kElementObject) pointer->SetElementSize(elementSize);
  return nullptr;
}

// Makes a second window onto the same bytes, without a copy. The element type stays that of the
// new pointer: an Int32Pointer made from an 8-byte Uint8Pointer window at position 4 covers the
// same 8 bytes from position 4.
KSObject* PointerConstructPointer(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments,
                                  int32_t count) {
  KSTypedArrayPointer* pointer = AsPointer(self);
  if (!pointer) return Fail(context, kNotPointerInit);
  Args args(arguments, static_cast<uint32_t>(count));
  KSTypedArrayPointer* other = AsPointer(args.GetObject(0));
  // A null source, or one without a buffer, is no error: the new pointer is left as it was.
  if (!other || !other->GetBuffer()) return nullptr;
  const uint32_t elementSize = pointer->GetElementSize();
  // The source keeps its own reference, so SetTarget needs an extra one to take over.
  KSObject::AddRef(other->GetBuffer());
  pointer->SetTarget(other->GetBuffer(), pointer->GetElementType(), other->GetPosition(),
                     static_cast<int32_t>(other->GetWindowLength()));
  if (pointer->GetElementType() == kElementObject) pointer->SetElementSize(elementSize);
  return nullptr;
}

KSObject* PointerConstructBuffer(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments,
                                 int32_t count) {
  KSTypedArrayPointer* pointer = AsPointer(self);
  if (!pointer) return Fail(context, kNotPointerInit);
  Args args(arguments, static_cast<uint32_t>(count));
  KSArrayBuffer* buffer = AsBuffer(args.GetObject(0));
  const uint32_t elementSize = pointer->GetElementSize();
  KSObject::AddRef(buffer);
  // The offset is in bytes whatever the element type, so the second element of an Int32Pointer
  // starts at 4. A missing length is -1, which reaches the buffer's end.
  pointer->SetTarget(buffer, pointer->GetElementType(), static_cast<uint32_t>(args.GetInteger(1, 0)),
                     args.GetInteger(2, -1));
  if (pointer->GetElementType() == kElementObject) pointer->SetElementSize(elementSize);
  return nullptr;
}

KSObject* PointerGetBuffer(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSTypedArrayPointer* pointer = AsPointer(self);
  if (!pointer) return Fail(context, u"TypedArrayPointer.getBuffer 関数の this が TypedArrayPointer ではありません");
  // The pointer keeps its own reference; the caller gets an additional one.
  return KSObject::AddRef(pointer->GetBuffer());
}

KSObject* PointerGetOffset(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSTypedArrayPointer* pointer = AsPointer(self);
  if (!pointer) return Fail(context, u"TypedArrayPointer.getOffset 関数の this が TypedArrayPointer ではありません");
  return context->NewInteger(pointer->GetPosition(), 7);
}

KSObject* PointerGetBytes(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSTypedArrayPointer* pointer = AsPointer(self);
  if (!pointer) return Fail(context, u"TypedArrayPointer.getBytes 関数の this が TypedArrayPointer ではありません");
  // The window's stored length in bytes, not checked against the buffer's present size.
  // PointerLength differs: it counts elements and only those the buffer still holds, so it gives 0
  // once the memory is detached.
  return context->NewInteger(pointer->GetWindowLength(), 7);
}

KSObject* PointerLength(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  KSTypedArrayPointer* pointer = AsPointer(self);
  if (!pointer) return Fail(context, u"TypedArrayPointer.length 関数の this が TypedArrayPointer ではありません");
  return context->NewInteger(pointer->GetReachableElementCount(), 7);
}

}  // namespace

void KSArrayBufferClass::DefineMembers(KSContext* context) {
  if (auto* prototype = new KSArrayBuffer(this)) SetPrototypeObject(context, prototype);
  MSystem::SParserErrorTracer tracer;
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"int length", BufferConstruct, 0, nullptr);
  AddNativeMethod(context, &tracer, u"length", u"int", u"", BufferLength, kConst, nullptr);
  // Registered as functions, not methods, since both take their pointers as arguments and use no
  // this.
  AddNativeFunction(context, &tracer, u"memset", nullptr, u"Uint8Pointer ptrDst, byte fill, int nBytes", BufferMemset,
                    0);
  AddNativeFunction(context, &tracer, u"memmove", nullptr, u"Uint8Pointer ptrDst, Uint8Pointer ptrSrc, int nBytes",
                    BufferMemmove, 0);
}

// Recognises a constructor by its function address, as the functions are local to this file.
// PointerConstructBuffer gives kOther, as does any unrelated function.
KSPointerConstructor TypedPointerConstructorOf(KSNativeFunction entry) {
  if (entry == PointerConstructLength) return KSPointerConstructor::kLength;
  if (entry == PointerConstructPointer) return KSPointerConstructor::kPointer;
  return KSPointerConstructor::kOther;
}

void KSTypedArrayPointerClass::Initialize(KSContext* context) {
  KSClass* base = nullptr;
  if (context) {
    // Uint8Pointer derives from the object class and the other pointer classes from Uint8Pointer,
    // so that class must already be among the built-in ones when they are initialised.
    base = m_nElementType == kElementUint8 ? context->GetObjectClass()
                                           : context->GetBuiltinClass(kBuiltinUint8Pointer);
  }
  // A base that is already set stays, and a class never becomes its own base. Without a context
  // there is no base and DefineMembers adds nothing, yet the class is still marked defined.
  if (!GetBaseClass() && base && base != this) SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

void KSTypedArrayPointerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // The prototype is a pointer of this class and element type with no buffer behind it.
  SetPrototypeObject(context, context->NewTypedArrayPointer(nullptr, m_nElementType, 0, -1, this, false));
  MSystem::SParserErrorTracer tracer;
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"int length", PointerConstructLength, 0, nullptr);
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"Uint8Pointer ptr", PointerConstructPointer, 0, nullptr);
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"ArrayBuffer buf, int iOffset = 0, int nLength = -1",
                  PointerConstructBuffer, 0, nullptr);
  AddNativeMethod(context, &tracer, u"getBuffer", u"ArrayBuffer", u"", PointerGetBuffer, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"getOffset", u"int", u"", PointerGetOffset, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"getBytes", u"int", u"", PointerGetBytes, kConst, nullptr);
  AddNativeMethod(context, &tracer, u"length", u"int", u"", PointerLength, kConst, nullptr);
}

// Null of a pointer class is a typed pointer without a buffer, so it still carries its class and
// element type. Without a context it is a plain null.
KSObject* KSTypedArrayPointerClass::NewNullValue(KSContext* context) {
  return context ? context->NewTypedArrayPointer(nullptr, m_nElementType, 0, -1, this, false) : nullptr;
}

uint32_t KSTypedArrayPointerClass::GetElementSize() { return GetElementTypeSize(m_nElementType); }
// Elements are aligned to their own size, so a float64 of 8 bytes is aligned to 8.
uint32_t KSTypedArrayPointerClass::GetElementAlignment() { return GetElementTypeSize(m_nElementType); }
const char16_t* KSTypedArrayPointerClass::GetElementTypeName() {
  // The namespace must be spelled out: the member of the same name hides the free function. False
  // selects the element name, such as "byte", not the pointer text "int8".
  return Kavren::GetElementTypeName(m_nElementType, false);
}

}  // namespace Kavren
