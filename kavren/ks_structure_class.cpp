// The script class "Structure": constructors, equals and sizeof, which
// every structure class inherits.
#include <cstring>

#include "kavren/ks_context.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_structure.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;
using Args = KSContext::SArgList;

KS_IMPLEMENT_OWNER_CLASS(KSStructureClass, KSStructuredPointerClass, "Kavren::KSStructureClass")

namespace {

constexpr const char16_t* kNotStructure = u"Structure 構築関数の this が Structure ではありません";

KSObject* Fail(KSContext* context, const char16_t* message, const char16_t* className = nullptr) {
  if (context && !context->HasException()) context->ThrowException(message, className);
  return nullptr;
}

KSStructuredPointer* AsStructurePointer(KSObject* object) {
  return ks_cast<KSStructuredPointer>(object ? object->GetObject() : nullptr);
}

// The structure pointer this and its class, or null after raising.
KSStructuredPointer* ThisStructure(KSContext* context, KSObject* self, KSStructuredPointerClass*& cls) {
  KSStructuredPointer* pointer = AsStructurePointer(self);
  if (!pointer) {
    Fail(context, kNotStructure);
    return nullptr;
  }
  cls = pointer->GetStructureClass();
  if (!cls) {
    Fail(context, kMessageNoStructureInfo);
    return nullptr;
  }
  return pointer;
}

KSObject* FailInitialValue(KSContext* context, KSStructuredPointerClass* cls) {
  SString message(cls->GetName());
  message += kMessageBadInitialValue;
  return Fail(context, message.GetString());
}

KSObject* ConstructLength(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStructuredPointerClass* cls = nullptr;
  KSStructuredPointer* pointer = ThisStructure(context, self, cls);
  if (!pointer) return nullptr;
  Args args(arguments, static_cast<uint32_t>(count));
  const int32_t length = args.GetInteger(0, 1);
  // A negative length makes an empty buffer.
  const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
  KSArrayBuffer* buffer = pointer->GetBuffer();
  if (!buffer) {
    KSArrayBuffer* made = cls->NewBuffer(context, n);
    if (!made) return FailInitialValue(context, cls);
    pointer->SetStructureTarget(made, cls, 0, -1);
    return nullptr;
  }
  // Over an existing buffer: its storage becomes n structures. The
  // product is taken in 64 bits; above the limit nothing changes.
  const uint64_t bytes = uint64_t{n} * cls->GetStructureSize();
  if (bytes > static_cast<uint64_t>(kMaxBufferBytes) || !buffer->Allocate(static_cast<uint32_t>(bytes)))
    return FailInitialValue(context, cls);
  cls->FillWithImage(buffer->GetMemory(), n);
  return nullptr;
}

KSObject* ConstructPointer(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStructuredPointerClass* cls = nullptr;
  KSStructuredPointer* pointer = ThisStructure(context, self, cls);
  if (!pointer) return nullptr;
  Args args(arguments, static_cast<uint32_t>(count));
  KSObject* argument = args.GetObject(0);
  auto* other = ks_cast<KSTypedArrayPointer>(argument ? argument->GetObject() : nullptr);
  if (!other || !other->GetBuffer()) return nullptr;
  KSObject::AddRef(other->GetBuffer());
  pointer->SetStructureTarget(other->GetBuffer(), cls, other->GetPosition(),
                              static_cast<int32_t>(other->GetWindowLength()));
  return nullptr;
}

KSObject* ConstructBuffer(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStructuredPointerClass* cls = nullptr;
  KSStructuredPointer* pointer = ThisStructure(context, self, cls);
  if (!pointer) return nullptr;
  Args args(arguments, static_cast<uint32_t>(count));
  KSObject* argument = args.GetObject(0);
  auto* buffer = ks_cast<KSArrayBuffer>(argument ? argument->GetObject() : nullptr);
  KSObject::AddRef(buffer);
  pointer->SetStructureTarget(buffer, cls, static_cast<uint32_t>(args.GetInteger(1, 0)), args.GetInteger(2, -1));
  return nullptr;
}

KSObject* StructureEquals(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSStructuredPointerClass* cls = nullptr;
  KSStructuredPointer* pointer = ThisStructure(context, self, cls);
  if (!pointer) return nullptr;
  Args args(arguments, static_cast<uint32_t>(count));
  KSStructuredPointer* other = AsStructurePointer(args.GetObject(0));
  KSStructuredPointerClass* otherClass = other ? other->GetStructureClass() : nullptr;
  if (!otherClass) return context->NewBoolean(0);
  const int32_t inner = otherClass->OffsetOf(cls);
  if (inner < 0) {
    SString message(otherClass->GetName());
    message += kMessageCastFrom;
    message += cls->GetName();
    message += kMessageCannotCastTo;
    return Fail(context, message.GetString());
  }
  const uint32_t size = cls->GetStructureSize();
  // Structures without bytes are all equal.
  if (size == 0) return context->NewBoolean(1);
  const uint64_t theirEnd = uint64_t{static_cast<uint32_t>(inner)} + size;
  // Both byte ranges must lie in their windows and in the buffers' memory now.
  const uint8_t* mine = pointer->GetBuffer() ? pointer->GetBuffer()->AddressOf(pointer->GetPosition(), size) : nullptr;
  const uint8_t* theirs =
      other->GetBuffer() ? other->GetBuffer()->AddressOf(uint64_t{other->GetPosition()} + inner, size) : nullptr;
  if (pointer->GetWindowLength() < size || other->GetWindowLength() < theirEnd || !mine || !theirs)
    return Fail(context, u"ポインタが領域を超えています", u"IndexOutOfBoundsException");
  return context->NewBoolean(size == 0 || std::memcmp(mine, theirs, size) == 0 ? 1 : 0);
}

KSObject* SizeOfClass(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  KSObject* argument = args.GetObject(0);
  KSStructuredPointerClass* cls = AsStructureClass(argument ? argument->GetObject() : nullptr);
  return context->NewInteger(cls ? cls->GetStructureSize() : 0, 5);
}

KSObject* SizeOfValue(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args(arguments, static_cast<uint32_t>(count));
  KSStructuredPointer* pointer = AsStructurePointer(args.GetObject(0));
  KSStructuredPointerClass* cls = pointer ? pointer->GetStructureClass() : nullptr;
  return context->NewInteger(cls ? cls->GetStructureSize() : 0, 5);
}

}  // namespace

void KSStructureClass::Initialize(KSContext* context) {
  KSClass* base = context ? context->GetBuiltinClass(kBuiltinUint8Pointer) : nullptr;
  // Structure takes no fields from its base.
  if (!GetBaseClass() && base && base != this) SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

KSPointerConstructor StructureConstructorOf(KSNativeFunction entry) {
  if (entry == ConstructLength) return KSPointerConstructor::kLength;
  if (entry == ConstructPointer) return KSPointerConstructor::kPointer;
  return KSPointerConstructor::kOther;
}

void KSStructureClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // A null structure pointer, so that new Structure() is one as well.
  SetPrototypeObject(context, NewNullValue(context));
  MSystem::SParserErrorTracer tracer;
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"int length = 1", ConstructLength, 0, nullptr);
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"Uint8Pointer ptr", ConstructPointer, 0, nullptr);
  AddNativeMethod(context, &tracer, u"<init>", nullptr, u"ArrayBuffer buf, int iOffset = 0, int nLength = -1",
                  ConstructBuffer, 0, nullptr);
  AddNativeMethod(context, &tracer, u"equals", u"boolean", u"Object obj", StructureEquals, kNativeConst, nullptr);
  AddNativeFunction(context, &tracer, u"sizeof", u"int", u"Class cls", SizeOfClass, 0);
  AddNativeFunction(context, &tracer, u"sizeof", u"int", u"Structure cls", SizeOfValue, 0);
}

}  // namespace Kavren
