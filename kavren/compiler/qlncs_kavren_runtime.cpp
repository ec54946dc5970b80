#include "kavren/compiler/qlncs_kavren_runtime.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "kavren/compiler/qlncs_kavren_pointer_mapper.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "kavren/ks_array.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_class.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_number.h"
#include "kavren/ks_object.h"
#include "kavren/ks_string.h"
#include "kavren/ks_text_join.h"
#include "system/s_string.h"

using ZCSMirel2Processor::Context;
using Kavren::KSArrayBuffer;
using Kavren::KSClass;
using Kavren::KSContext;
using Kavren::KSObject;
using Kavren::KSPointerMapper;
using Kavren::KSTypedArrayPointer;
using Kavren::kMessageBadIndexType;
using Kavren::kMessageBufferPointerFailed;
using Kavren::kMessageCannotCastTo;
using Kavren::kMessageCastFrom;
using Kavren::kMessageConstAssignment;
using Kavren::kMessageIndexBeyondRange;
using Kavren::kMessageInstanceOfNotType;
using Kavren::kMessageMemberNotFound;
using Kavren::kMessageNotANumber;
using Kavren::kMessageNotAnInteger;
using Kavren::kMessageNullIndex;
using Kavren::kMessageOnNullPointer;
using Kavren::kMessageOperatorNotEvaluated;
using Kavren::kMessageReferencingMember;
using Kavren::kMessageUnaryNotEvaluated;

Kavren::KSContext* KavrenContextOf(Context* context) {
  return context ? static_cast<KSContext*>(context->m_pKavrenContext) : nullptr;
}

namespace {

constexpr const char16_t* kNoContext = u"no Kavren context";

KSObject* ObjectAt(uint64_t slot) { return reinterpret_cast<KSObject*>(static_cast<uintptr_t>(slot)); }
const Kavren::KSParenthesis* GroupAt(uint64_t slot) {
  return reinterpret_cast<const Kavren::KSParenthesis*>(static_cast<uintptr_t>(slot));
}
const char16_t* TextAt(uint64_t slot) { return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(slot)); }
uint64_t SlotOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
uint64_t Truth(bool value) { return value ? ~uint64_t{0} : 0; }

// The mapper named by a VM pointer's handle word, looked up under the
// machine's lock; work runs on it while the lock is held, so the mapper
// cannot be released meanwhile. False when it names no mapper.
template <class Work>
bool WithMapper(Context* context, uint64_t pointer, Work work) {
  ZCSMirel2::VirtualMachine* machine = context->m_pMachine;
  if (!machine) return false;
  MSystem::SCriticalSection::AutoLock lock(&machine->GetLock());
  ZCSMirel2::Object* object = machine->GetObject(static_cast<uint32_t>(pointer >> 32));
  if (!object || !object->GetRuntimeClass()->IsDerivedFrom(&KSPointerMapper::m_RuntimeClass)) return false;
  work(*static_cast<KSPointerMapper*>(object));
  return true;
}

// Maps [offset, offset + length) of the buffer: a new mapper registered
// once in the default object space under the processor-wide lock. The
// buffer's reference is the caller's and goes to the mapper (released on
// failure). The VM pointer, or 0 after a raise.
uint64_t MapRange(Context* context, KSContext* ks, KSArrayBuffer* buffer, uint32_t offset, uint32_t length) {
  ZCSMirel2::VirtualMachine* machine = context->m_pMachine;
  auto* mapper = machine ? new KSPointerMapper(buffer, offset, length) : nullptr;
  if (!mapper) {
    ks->ReleaseObject(buffer);
    ks->ThrowException(kMessageBufferPointerFailed);
    return 0;
  }
  ZCSMirel2Processor::LockAllContexts();
  const uint64_t address = machine->RegisterObject(mapper, 0);
  ZCSMirel2Processor::UnlockAllContexts();
  if (!address) {
    delete mapper;
    ks->ThrowException(kMessageBufferPointerFailed);
    return 0;
  }
  return address & ~uint64_t{0xFFFFFFFF};
}

// A Boolean object of the context (new reference).
uint64_t BooleanObject(KSContext* ks, bool value) { return SlotOf(ks->NewBoolean(value ? 1 : 0)); }

// Whether count arguments from slot first on lie inside the stack block;
// raises and answers false when they do not.
bool ArgumentsFit(Context* context, KSContext* ks, uint64_t* arguments, uint64_t first, uint64_t count) {
  if (first + count <= ZCSMirel2::CountArgumentSlots(context, arguments)) return true;
  ks->ThrowException(u"引数の数が不正です");
  return false;
}

// The argument objects of a call: fewer than 16 in place, more on the heap.
class ArgumentObjects {
 public:
  ArgumentObjects(const uint64_t* slots, uint32_t count) : m_count(count) {
    if (count >= kInPlace) {
      m_heap.reset(new (std::nothrow) KSObject*[count]);
      m_objects = m_heap.get();
    }
    if (m_objects)
      for (uint32_t i = 0; i < count; ++i) m_objects[i] = ObjectAt(slots[i]);
  }
  bool IsValid() const { return m_objects != nullptr; }
  KSObject** Get() { return m_objects; }
  int32_t GetCount() const { return static_cast<int32_t>(m_count); }

 private:
  static constexpr uint32_t kInPlace = 16;
  KSObject* m_inPlace[kInPlace] = {};
  std::unique_ptr<KSObject*[]> m_heap;
  KSObject** m_objects = m_inPlace;
  uint32_t m_count;
};

// Reads the count at slot countSlot and gathers the arguments after it.
// False (after a raise) when they do not lie inside the stack block.
bool GatherArguments(Context* context, KSContext* ks, uint64_t* arguments, uint32_t countSlot,
                     std::unique_ptr<ArgumentObjects>& out) {
  if (!ArgumentsFit(context, ks, arguments, countSlot + 1, 0)) return false;
  const uint32_t count = static_cast<uint32_t>(arguments[countSlot]);
  if (!ArgumentsFit(context, ks, arguments, countSlot + 1, count)) return false;
  out.reset(new (std::nothrow) ArgumentObjects(arguments + countSlot + 1, count));
  if (out && out->IsValid()) return true;
  ks->ThrowException(u"メモリが不足しています");
  return false;
}

// The instance that class's NewInstance makes from count arguments after
// slot 1; null after a raise.
KSObject* ConstructInstance(Context* context, KSContext* ks, uint64_t* arguments) {
  auto* cls = Kavren::ks_cast<KSClass>(ObjectAt(arguments[0]));
  if (!ArgumentsFit(context, ks, arguments, 2, 0)) return nullptr;
  const uint32_t count = static_cast<uint32_t>(arguments[1]);
  if (!ArgumentsFit(context, ks, arguments, 2, count) || !cls) return nullptr;
  KSObject* array = ks->NewArray(0x7FFFFFFF, nullptr);
  if (!array) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    KSObject* argument = KSObject::AddRef(ObjectAt(arguments[2 + i]));
    ks->ReleaseObject(array->SetElementAt(ks, i, argument));
  }
  KSObject* instance = ks->HasException() ? nullptr : cls->NewInstance(ks, array);
  ks->ReleaseObject(array);
  return instance;
}

using UnaryOperation = KSObject* (KSObject::*)(KSContext*);
using BinaryOperation = KSObject* (KSObject::*)(KSContext*, KSObject*);

// An operator whose operation gives nothing and raises nothing raises the
// interpreter's text for it: compiled code never yields a silent null where
// interpreted code stops. A null left operand is a variable holding null
// (the interpreter's variable object, whose operation gives nothing), so it
// raises the same text.
void RaiseUnevaluated(KSContext* ks, uint64_t result, const char16_t* text, const char16_t* tail) {
  if (!result && !ks->HasException()) ks->ThrowException(Kavren::Joined(text, tail).GetString());
}

const char16_t* Unary(Context* context, uint64_t* arguments, UnaryOperation operation, const char16_t* text) {
  KSContext* ks = KavrenContextOf(context);
  if (!ks) return kNoContext;
  KSObject* object = ObjectAt(arguments[0]);
  context->m_registers[0] = 0;
  if (!object) {
    RaiseUnevaluated(ks, 0, text, kMessageUnaryNotEvaluated);
    return nullptr;
  }
  context->m_registers[0] = SlotOf((object->*operation)(ks));
  RaiseUnevaluated(ks, context->m_registers[0], text, kMessageUnaryNotEvaluated);
  return nullptr;
}

// The right operand with a reference of its own; null becomes a null
// pointer value, so every operation receives an object.
KSObject* Operand(KSContext* ks, KSObject* right) {
  return right ? KSObject::AddRef(right) : ks->NewPointer(nullptr, nullptr);
}

const char16_t* Binary(Context* context, uint64_t* arguments, BinaryOperation operation, const char16_t* text) {
  KSContext* ks = KavrenContextOf(context);
  if (!ks) return kNoContext;
  KSObject* left = ObjectAt(arguments[0]);
  context->m_registers[0] = 0;
  if (!left) {
    RaiseUnevaluated(ks, 0, text, kMessageOperatorNotEvaluated);
    return nullptr;
  }
  KSObject* operand = Operand(ks, ObjectAt(arguments[1]));
  context->m_registers[0] = operand ? SlotOf((left->*operation)(ks, operand)) : 0;
  ks->ReleaseObject(operand);
  RaiseUnevaluated(ks, context->m_registers[0], text, kMessageOperatorNotEvaluated);
  return nullptr;
}

bool RefersToNothing(KSObject* object) { return !object || !object->GetObject(); }

const char16_t* Equality(Context* context, uint64_t* arguments, BinaryOperation operation, bool equal,
                         const char16_t* text) {
  KSContext* ks = KavrenContextOf(context);
  if (!ks) return kNoContext;
  // Either side referring to nothing: equal only when both do (a number's
  // own equality gives nothing for a null right, the interpreter false).
  if (RefersToNothing(ObjectAt(arguments[0])) || RefersToNothing(ObjectAt(arguments[1]))) {
    const bool same = RefersToNothing(ObjectAt(arguments[0])) && RefersToNothing(ObjectAt(arguments[1]));
    context->m_registers[0] = BooleanObject(ks, equal ? same : !same);
    return nullptr;
  }
  return Binary(context, arguments, operation, text);
}

// A left that is a value, not a variable (a literal, an operator's
// result): the interpreter applies the value's own operator, so a number
// against null raises and "undefined" never compares. Only a variable's
// holder compares null with null.
const char16_t* ValueEquality(Context* context, uint64_t* arguments, BinaryOperation operation, bool equal,
                              const char16_t* text) {
  if (!ObjectAt(arguments[0])) return Equality(context, arguments, operation, equal, text);
  return Binary(context, arguments, operation, text);
}

const char16_t* Assignment(Context* context, uint64_t* arguments, BinaryOperation operation,
                           const char16_t* text) {
  KSContext* ks = KavrenContextOf(context);
  if (!ks) return kNoContext;
  KSObject* target = ObjectAt(arguments[0]);
  context->m_registers[0] = 0;
  if (!target) {
    ks->ThrowException(u"null への代入です");
    return nullptr;
  }
  if (target->GetAttributes() & Kavren::kAttributeConst) {
    // acc holds no object: the caller releases what it finds there.
    ks->ThrowException(kMessageConstAssignment);
    return nullptr;
  }
  KSObject* operand = Operand(ks, ObjectAt(arguments[1]));
  context->m_registers[0] = operand ? SlotOf((target->*operation)(ks, operand)) : 0;
  ks->ReleaseObject(operand);
  RaiseUnevaluated(ks, context->m_registers[0], text, kMessageOperatorNotEvaluated);
  return nullptr;
}

// Typed-array pointer equality: a null or non-pointer left equals only null.
bool PointerEquals(KSObject* left, KSObject* right) {
  auto* pointer = Kavren::ks_cast<KSTypedArrayPointer>(left);
  return pointer ? pointer->Equals(right) : right == nullptr;
}

KSObject* TargetOf(KSObject* object) { return object ? object->GetObject() : nullptr; }

// The member of that name of the class at run time (with a reference):
// its member table, else the methods of the class and of its bases.
KSObject* FindVirtualMember(KSClass* cls, const char16_t* name) {
  if (!cls || !name) return nullptr;
  if (KSObject* member = cls->FindClassMember(name)) return member;
  // Bounded: a base chain that loops ends the search.
  int32_t steps = 0;
  for (KSClass* c = cls; c && steps < 4096; c = c->GetBaseClass(), ++steps)
    if (KSObject* method = c->GetMethod(name)) return method;
  return nullptr;
}

}  // namespace

#define NKS_FUNCTION(name) \
  const char16_t* zcs_nakedcall___nks_##name(Context* context, [[maybe_unused]] uint64_t* arguments) noexcept
#define NKS_CONTEXT                             \
  KSContext* ks = KavrenContextOf(context);     \
  if (!ks) return kNoContext;                   \
  uint64_t& acc = context->m_registers[0];      \
  (void)acc

// --- references

NKS_FUNCTION(add_ref) {
  NKS_CONTEXT;
  KSObject::AddRef(ObjectAt(arguments[0]));
  return nullptr;
}

NKS_FUNCTION(release_ref) {
  NKS_CONTEXT;
  ks->ReleaseObject(ObjectAt(arguments[0]));
  return nullptr;
}

NKS_FUNCTION(add_ptr_ref) {
  NKS_CONTEXT;
  WithMapper(context, arguments[0], [](KSPointerMapper& mapper) { mapper.AddPointerRef(); });
  return nullptr;
}

NKS_FUNCTION(release_ptr_ref) {
  NKS_CONTEXT;
  bool last = false;
  const uint64_t pointer = arguments[0];
  WithMapper(context, pointer, [&](KSPointerMapper& mapper) { last = mapper.ReleasePointerRef() == 0; });
  if (last) context->m_pMachine->ReleaseHandle(pointer & ~uint64_t{0xFFFFFFFF}, context);
  return nullptr;
}

// --- conversions to machine values

NKS_FUNCTION(realize_integer) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  int64_t value = 0;
  if (!object || !object->AsInteger(value)) {
    value = 0;
    ks->ThrowException(kMessageNotAnInteger);
  }
  acc = static_cast<uint64_t>(value);
  return nullptr;
}

// The kind check of an untyped parameter kept as a 64-bit integer: acc is
// all ones when the object is a plain Integer of the 64-bit row (the
// context's Integer class, no attributes), as a "var" variable given an
// integer holds it, and r1 its value; otherwise both are 0.
namespace {
std::atomic<uint64_t> g_plainIntegerArguments{0};
std::atomic<uint64_t> g_otherArguments{0};
}  // namespace

uint64_t KavrenPlainIntegerArgumentsForTests() { return g_plainIntegerArguments.load(std::memory_order_relaxed); }
uint64_t KavrenOtherArgumentsForTests() { return g_otherArguments.load(std::memory_order_relaxed); }

NKS_FUNCTION(integer_argument) {
  NKS_CONTEXT;
  auto* integer = Kavren::ks_cast<Kavren::KSInteger>(ObjectAt(arguments[0]));
  const bool plain = integer && integer->GetTypeIndex() == Kavren::kIntegerInt64 &&
                     integer->GetClass() == ks->GetIntegerClass() && integer->GetAttributes() == 0;
  acc = Truth(plain);
  context->m_registers[1] = plain ? static_cast<uint64_t>(integer->GetValue()) : 0;
  (plain ? g_plainIntegerArguments : g_otherArguments).fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

NKS_FUNCTION(realize_real_number) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  double value = 0.0;
  if (!object || !object->AsDouble(value)) {
    value = 0.0;
    ks->ThrowException(kMessageNotANumber);
  }
  std::memcpy(&acc, &value, 8);
  return nullptr;
}

NKS_FUNCTION(operator_boolean) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  acc = Truth(object && object->AsBoolean());
  return nullptr;
}

NKS_FUNCTION(operator_logical_not) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  acc = Truth(!(object && object->AsBoolean()));
  return nullptr;
}

NKS_FUNCTION(realize_pointer) {
  NKS_CONTEXT;
  auto* pointer = Kavren::ks_cast<KSTypedArrayPointer>(TargetOf(ObjectAt(arguments[0])));
  acc = 0;
  if (!pointer) return nullptr;
  KSArrayBuffer* buffer = pointer->GetBuffer();
  KSObject::AddRef(buffer);
  acc = MapRange(context, ks, buffer, pointer->GetPosition(), pointer->GetWindowLength());
  return nullptr;
}

// --- pointers

NKS_FUNCTION(create_pointer) {
  NKS_CONTEXT;
  const uint32_t length = static_cast<uint32_t>(arguments[0]);
  acc = 0;
  auto* buffer = new KSArrayBuffer(ks->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
  if (!buffer || !buffer->Allocate(length)) {
    ks->ReleaseObject(buffer);
    ks->ThrowException(kMessageBufferPointerFailed);
    return nullptr;
  }
  acc = MapRange(context, ks, buffer, 0, length);
  return nullptr;
}

NKS_FUNCTION(bound_pointer) {
  NKS_CONTEXT;
  const uint64_t pointer = arguments[0];
  const uint64_t requested = static_cast<uint32_t>(arguments[1]);
  const uint64_t o = static_cast<uint32_t>(pointer);
  KSArrayBuffer* buffer = nullptr;
  uint64_t offset = 0, length = 0;
  bool fits = false;
  acc = 0;
  WithMapper(context, pointer, [&](KSPointerMapper& mapper) {
    const uint64_t whole = mapper.GetLength();
    // In 64 bits: a sum past 2^32 must not wrap into the range.
    if (o > whole) return;
    length = o + requested > whole ? whole - o : requested;
    offset = uint64_t{mapper.GetOffset()} + o;
    if (offset > 0xFFFFFFFF) return;
    buffer = mapper.GetBuffer();
    KSObject::AddRef(buffer);
    fits = true;
  });
  if (fits)
    acc = MapRange(context, ks, buffer, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
  return nullptr;
}

// A typed pointer (its offset in the high word of the third argument not
// yet added) moved by count elements of size bytes (the low 31 bits),
// forward or back (bit 31): refused as the pointer object refuses it (a
// negative count, back before the buffer's start, forward past the
// window's end), with the interpreter's text for the operator.
NKS_FUNCTION(check_pointer_move) {
  NKS_CONTEXT;
  const auto offset = static_cast<int32_t>(static_cast<uint32_t>(arguments[2] >> 32));
  const uint64_t pointer = arguments[0] + static_cast<uint64_t>(static_cast<int64_t>(offset));
  const auto count = static_cast<int64_t>(arguments[1]);
  const auto size = static_cast<uint32_t>(arguments[2] & 0x7FFFFFFF);
  const bool forward = (arguments[2] & 0x80000000) != 0;
  const uint64_t low = static_cast<uint32_t>(pointer);
  uint64_t position = 0, length = 0;
  WithMapper(context, pointer, [&](KSPointerMapper& mapper) {
    position = uint64_t{mapper.GetOffset()} + low;
    length = mapper.GetLength() > low ? mapper.GetLength() - low : 0;
  });
  const uint64_t limit = forward ? length : position;
  bool moves = count >= 0;
  if (moves && size && static_cast<uint64_t>(count) > limit) moves = false;
  if (moves && static_cast<uint64_t>(count) * size > limit) moves = false;
  if (!moves && !ks->HasException())
    ks->ThrowException(Kavren::Joined(TextAt(arguments[3]), kMessageOperatorNotEvaluated).GetString());
  return nullptr;
}

NKS_FUNCTION(new_pointer) {
  NKS_CONTEXT;
  auto* cls = Kavren::ks_cast<KSClass>(ObjectAt(arguments[0]));
  const uint64_t vmPointer = arguments[1];
  acc = 0;
  KSObject* made = cls ? cls->NewNullValue(ks) : nullptr;
  auto* pointer = Kavren::ks_cast<KSTypedArrayPointer>(made);
  if (!pointer) {
    ks->ReleaseObject(made);
    ks->ThrowException(u"ポインタオブジェクトの構築に失敗しました");
    return nullptr;
  }
  const uint32_t low = static_cast<uint32_t>(vmPointer);
  WithMapper(context, vmPointer, [&](KSPointerMapper& mapper) {
    KSArrayBuffer* buffer = mapper.GetBuffer();
    KSObject::AddRef(buffer);
    const uint64_t position = uint64_t{mapper.GetOffset()} + low;
    const int32_t length =
        mapper.GetLength() > low ? static_cast<int32_t>(mapper.GetLength() - low) : 0;
    pointer->SetTarget(buffer, pointer->GetElementType(),
                       position > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(position), length);
  });
  acc = SlotOf(pointer);
  return nullptr;
}

NKS_FUNCTION(new_Pointer) {
  NKS_CONTEXT;
  acc = 0;
  KSObject* instance = ConstructInstance(context, ks, arguments);
  if (ks->HasException()) {
    ks->ReleaseObject(instance);
    return nullptr;
  }
  auto* pointer = Kavren::ks_cast<KSTypedArrayPointer>(instance);
  if (pointer && pointer->GetBuffer()) {
    KSArrayBuffer* buffer = pointer->GetBuffer();
    KSObject::AddRef(buffer);
    acc = MapRange(context, ks, buffer, 0, buffer->GetSize());
  } else {
    ks->ThrowException(kMessageBufferPointerFailed);
  }
  ks->ReleaseObject(instance);
  return nullptr;
}

// --- construction

NKS_FUNCTION(new_Array) {
  NKS_CONTEXT;
  // A length below 0 or past the growable limit is no limit, as the
  // interpreter reads it.
  const auto length = static_cast<int64_t>(arguments[1]);
  const uint32_t limit = length >= 0 && length <= int64_t{Kavren::KSArray::kGrowableLimit}
                             ? static_cast<uint32_t>(length)
                             : Kavren::KSArray::kGrowableLimit;
  acc = SlotOf(ks->NewArray(limit, Kavren::ks_cast<KSClass>(ObjectAt(arguments[0]))));
  return nullptr;
}

NKS_FUNCTION(new_String) {
  NKS_CONTEXT;
  std::u16string text;
  // The text ends at its terminator or at the end of its block.
  if (arguments[0] && ZCSMirel2::ReadVMText(context->m_pMachine, arguments[0], text))
    acc = SlotOf(ks->NewString(text.c_str()));
  else
    acc = SlotOf(ks->NewString(nullptr));
  return nullptr;
}

NKS_FUNCTION(new_Object) {
  NKS_CONTEXT;
  acc = 0;
  KSObject* instance = ConstructInstance(context, ks, arguments);
  acc = SlotOf(instance);
  return nullptr;
}

NKS_FUNCTION(new_integer) {
  NKS_CONTEXT;
  acc = SlotOf(ks->NewInteger(static_cast<int64_t>(arguments[0]), 7));
  return nullptr;
}

// An Integer of a narrower row (arguments: its class or 0, the row, the
// value), as the interpreter's typed variables hold it: its operators wrap
// at the row's width.
NKS_FUNCTION(new_typed_integer) {
  NKS_CONTEXT;
  auto* cls = Kavren::ks_cast<KSClass>(ObjectAt(arguments[0]));
  KSObject* integer = ks->NewInteger(static_cast<int64_t>(arguments[2]), static_cast<int32_t>(arguments[1]));
  if (auto* typed = Kavren::ks_cast<Kavren::KSInteger>(integer); typed && cls) typed->SetClass(cls);
  acc = SlotOf(integer);
  return nullptr;
}

NKS_FUNCTION(new_real_number) {
  NKS_CONTEXT;
  double value;
  std::memcpy(&value, &arguments[0], 8);
  acc = SlotOf(ks->NewNumber(value));
  return nullptr;
}

// --- casts and copies

NKS_FUNCTION(cast_object) {
  NKS_CONTEXT;
  auto* cls = Kavren::ks_cast<KSClass>(ObjectAt(arguments[0]));
  KSObject* value = ObjectAt(arguments[1]);
  acc = 0;
  if (!value || !cls) return nullptr;
  KSObject* cast = cls->CastValue(ks, value, static_cast<int32_t>(arguments[2]));
  if (!cast) {
    const char16_t* typeName = value->GetTypeName();
    MSystem::SString message(typeName ? typeName : u"");
    message += kMessageCastFrom;
    message += cls->GetName();
    message += kMessageCannotCastTo;
    ks->ThrowException(message.GetString());
  }
  acc = SlotOf(cast);
  return nullptr;
}

NKS_FUNCTION(clone_object) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  acc = object ? SlotOf(object->Duplicate(ks)) : 0;
  return nullptr;
}

// --- calls

NKS_FUNCTION(call_function_virtual) {
  NKS_CONTEXT;
  acc = 0;
  std::unique_ptr<ArgumentObjects> list;
  if (!GatherArguments(context, ks, arguments, 3, list)) return nullptr;
  const char16_t* name = TextAt(arguments[0]);
  const uint32_t index = static_cast<uint32_t>(arguments[1]);
  KSObject* self = ObjectAt(arguments[2]);
  KSClass* cls = self ? self->GetObjectClass() : nullptr;
  KSObject* member = FindVirtualMember(cls, name);
  auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(TargetOf(member));
  Kavren::KSFunctionPrototype* prototype =
      function && index < static_cast<uint32_t>(function->GetPrototypeCount())
          ? function->GetPrototype(static_cast<int32_t>(index))
          : nullptr;
  if (prototype)
    acc = SlotOf(ks->CallPrototype(prototype, self, list->Get(), list->GetCount(), 1));
  else
    ks->ThrowException(u"関数が見つかりません");
  ks->ReleaseObject(member);
  return nullptr;
}

NKS_FUNCTION(call_function_obj) {
  NKS_CONTEXT;
  acc = 0;
  std::unique_ptr<ArgumentObjects> list;
  if (!GatherArguments(context, ks, arguments, 2, list)) return nullptr;
  // Taken with a reference at once: a member another script thread
  // re-points would otherwise free the function under the call.
  KSObject* taken = KSObject::TakeReferredObject(ObjectAt(arguments[0]));
  KSObject* function = Kavren::ks_cast<Kavren::KSFunctionObject>(taken);
  if (!function) {
    ks->ReleaseObject(taken);
    ks->ThrowException(u"関数ではありません");
    return nullptr;
  }
  acc = SlotOf(ks->InvokeFunction(function, ObjectAt(arguments[1]), list->Get(), list->GetCount(), 1, nullptr));
  ks->ReleaseObject(taken);
  return nullptr;
}

NKS_FUNCTION(call_function_proto) {
  NKS_CONTEXT;
  acc = 0;
  std::unique_ptr<ArgumentObjects> list;
  if (!GatherArguments(context, ks, arguments, 2, list)) return nullptr;
  auto* prototype = reinterpret_cast<Kavren::KSFunctionPrototype*>(static_cast<uintptr_t>(arguments[0]));
  if (prototype)
    acc = SlotOf(ks->CallPrototype(prototype, ObjectAt(arguments[1]), list->Get(), list->GetCount(), 0));
  return nullptr;
}

// Whether a call of the prototype with count arguments can go straight to
// its compiled entry in this machine, as far as the callee and the run go
// (the receiver is each call's own check).
bool EntersDirectly(Context* context, KSContext* ks, Kavren::KSFunctionPrototype* prototype, uint32_t count) {
  Kavren::KSVirtualMachine* machine = ks->GetMachine();
  return !prototype->GetCallback() && prototype->GetCompiledCode() != Kavren::KSFunctionPrototype::kNoCompiledCode &&
         machine && static_cast<ZCSMirel2::VirtualMachine*>(machine->GetBytecodeMachine()) == context->m_pMachine &&
         prototype->GetParameterCount() == count && !prototype->IsSynchronized() &&
         !Kavren::KSCompileBudget::IsOpen() && ks->GetControlState() == Kavren::kStateNormal &&
         ks->CallDepth() + 1 < Kavren::kMaxCallDepth;
}

// A call of a script function from compiled code. Stack: the argument
// count n, the n arguments, the receiver, the prototype. When the callee
// runs compiled in this machine and nothing the host's call does is needed
// (no defaults to bind, no monitor, no reference or const receiver, no
// compile-time evaluation, no pending break, continue, return or abort, the
// call depth below its limit), the depth is counted, the callee's position
// set and acc answers its entry: compiled code calls it directly and then
// "__nks_call_compiled_leave". Otherwise acc is 0 and r1 holds the result
// of the host's call, made here.
NKS_FUNCTION(call_compiled_enter) {
  NKS_CONTEXT;
  acc = 0;
  context->m_registers[1] = 0;
  // An aborted run calls nothing more: the check after the call leaves.
  if (ks->GetControlState() == Kavren::kStateAbort) return nullptr;
  if (!ArgumentsFit(context, ks, arguments, 0, 1)) return nullptr;
  const uint32_t count = static_cast<uint32_t>(arguments[0]);
  if (!ArgumentsFit(context, ks, arguments, 1, uint64_t{count} + 2)) return nullptr;
  KSObject* receiver = ObjectAt(arguments[count + 1]);
  auto* prototype = reinterpret_cast<Kavren::KSFunctionPrototype*>(static_cast<uintptr_t>(arguments[count + 2]));
  if (!prototype) return nullptr;
  const bool direct =
      EntersDirectly(context, ks, prototype, count) &&
      (!receiver || (receiver->GetObject() == receiver && !Kavren::ks_cast<Kavren::KSReference>(receiver) &&
                     !(receiver->GetAttributes() & Kavren::kAttributeConst)));
  if (!direct) {
    ArgumentObjects list(arguments + 1, count);
    if (!list.IsValid()) {
      ks->ThrowException(u"引数の数が不正です");
      return nullptr;
    }
    context->m_registers[1] = SlotOf(ks->CallPrototype(prototype, receiver, list.Get(), list.GetCount(), 0));
    return nullptr;
  }
  // As the host's call: a run past its deadline is aborted here, and the
  // check after the call leaves.
  if (!ks->WithinDeadline()) return nullptr;
  ++ks->CallDepth();
  ks->SetCodePosition(prototype->GetBody(), 0);
  acc = prototype->GetCompiledCode();
  return nullptr;
}

// A virtual call from compiled code. Stack: the argument count n, the n
// arguments, the receiver, the prototype's index, the member's name. The
// member is looked up in the receiver's class at each call; when its
// prototype runs compiled in this machine under the direct call's rules,
// the function is held (`DirectCallees`) for the call, the depth counted,
// the callee's position set and acc answers its entry: compiled code calls
// it and then "__nks_call_virtual_leave". Otherwise acc is 0 and r1 holds
// the result of the host's call, made here.
NKS_FUNCTION(call_virtual_enter) {
  NKS_CONTEXT;
  acc = 0;
  context->m_registers[1] = 0;
  if (ks->GetControlState() == Kavren::kStateAbort) return nullptr;
  if (!ArgumentsFit(context, ks, arguments, 0, 1)) return nullptr;
  const uint32_t count = static_cast<uint32_t>(arguments[0]);
  if (!ArgumentsFit(context, ks, arguments, 1, uint64_t{count} + 3)) return nullptr;
  KSObject* self = ObjectAt(arguments[count + 1]);
  const uint32_t index = static_cast<uint32_t>(arguments[count + 2]);
  const char16_t* name = TextAt(arguments[count + 3]);
  KSObject* member = FindVirtualMember(self ? self->GetObjectClass() : nullptr, name);
  auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(TargetOf(member));
  Kavren::KSFunctionPrototype* prototype =
      function && index < static_cast<uint32_t>(function->GetPrototypeCount())
          ? function->GetPrototype(static_cast<int32_t>(index))
          : nullptr;
  if (!prototype) {
    ks->ReleaseObject(member);
    ks->ThrowException(u"関数が見つかりません");
    return nullptr;
  }
  const uint32_t held = ks->DirectCallees().GetLength();
  bool direct =
      EntersDirectly(context, ks, prototype, count) &&
      !Kavren::ks_cast<Kavren::KSStructuredPointerClass>(prototype->GetDefiningClass()) && self &&
      TargetOf(self) == self &&
      !Kavren::ks_cast<Kavren::KSReference>(self) && !(self->GetAttributes() & Kavren::kAttributeConst);
  if (direct) {
    // Held until the call's leave: another thread may replace the member.
    ks->DirectCallees().Add(member);
    direct = ks->DirectCallees().GetLength() == held + 1;
  }
  if (!direct) {
    ArgumentObjects list(arguments + 1, count);
    if (!list.IsValid()) {
      ks->ThrowException(u"引数の数が不正です");
    } else {
      context->m_registers[1] = SlotOf(ks->CallPrototype(prototype, self, list.Get(), list.GetCount(), 1));
    }
    ks->ReleaseObject(member);
    return nullptr;
  }
  // As the host's call: a run past its deadline is aborted here, and the
  // check after the call leaves.
  if (!ks->WithinDeadline()) {
    ks->DirectCallees().SetLength(held);
    ks->ReleaseObject(member);
    return nullptr;
  }
  ++ks->CallDepth();
  ks->SetCodePosition(prototype->GetBody(), 0);
  acc = prototype->GetCompiledCode();
  return nullptr;
}

// After a direct virtual call: as "__nks_call_compiled_leave", and the
// function its enter held released.
NKS_FUNCTION(call_virtual_leave) {
  NKS_CONTEXT;
  acc = arguments[2];
  --ks->CallDepth();
  ks->SetCodePosition(GroupAt(arguments[0]), static_cast<int32_t>(arguments[1]));
  MSystem::SPointerArray<KSObject>& held = ks->DirectCallees();
  if (held.GetLength() > 0) {
    KSObject* callee = held[held.GetLength() - 1];
    held.SetLength(held.GetLength() - 1);
    ks->ReleaseObject(callee);
  }
  return nullptr;
}

// After a direct call: the position of the call (group, offset) back, the
// depth uncounted, acc the callee's result (slot 2).
NKS_FUNCTION(call_compiled_leave) {
  NKS_CONTEXT;
  acc = arguments[2];
  --ks->CallDepth();
  ks->SetCodePosition(GroupAt(arguments[0]), static_cast<int32_t>(arguments[1]));
  return nullptr;
}

// --- positions and exceptions

NKS_FUNCTION(set_currrent_position) {
  NKS_CONTEXT;
  // Compiled code names its position by the function's body group.
  ks->SetCodePosition(GroupAt(arguments[0]), static_cast<int32_t>(arguments[1]));
  return nullptr;
}

NKS_FUNCTION(set_exception_position) {
  NKS_CONTEXT;
  // An abort leaves through the exception check with no exception to place.
  if (!ks->HasException()) return nullptr;
  ks->SetExceptionCodePosition(GroupAt(arguments[0]), static_cast<int32_t>(arguments[1]));
  return nullptr;
}

// True for a pending exception and for an abort (another thread's or a
// passed deadline's, which this check reads too, a loop's checks among
// them): either way the function leaves, releasing what it holds, and so
// does each caller at its own check.
NKS_FUNCTION(is_exception) {
  NKS_CONTEXT;
  acc = Truth(ks->HasException() || !ks->WithinDeadline() || ks->GetControlState() == Kavren::kStateAbort);
  return nullptr;
}

NKS_FUNCTION(throw_exception) {
  NKS_CONTEXT;
  const char16_t* message = TextAt(arguments[0]);
  ks->ThrowException(message ? message : u"", TextAt(arguments[1]));
  return nullptr;
}

// --- member and element access

NKS_FUNCTION(get_member_as) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  const char16_t* name = TextAt(arguments[1]);
  if (!name) name = u"";
  KSObject* member = object ? object->GetMember(ks, name) : nullptr;
  acc = SlotOf(member);
  if (member || ks->HasException()) return nullptr;
  MSystem::SString message;
  if (!RefersToNothing(object)) {
    message = name;
    message += kMessageMemberNotFound;
    ks->ThrowException(message.GetString());
  } else {
    message = kMessageOnNullPointer;
    message += name;
    message += kMessageReferencingMember;
    ks->ThrowException(message.GetString(), u"NullPointerException");
  }
  return nullptr;
}

// A member of an object whose class is known only at run time, as the
// interpreter reads one: a method of the object's class first (the object
// is the receiver of a call that follows), else its own member, with the
// interpreter's checks and texts.
NKS_FUNCTION(get_member_dynamic) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  const char16_t* name = TextAt(arguments[1]);
  if (!name) name = u"";
  acc = 0;
  KSClass* cls = object ? object->GetObjectClass() : nullptr;
  if (KSObject* method = cls ? cls->GetMethod(name) : nullptr) {
    acc = SlotOf(method);
    return nullptr;
  }
  KSObject* member = object ? object->GetMember(ks, name) : nullptr;
  if (ks->HasException()) {
    ks->ReleaseObject(member);
    return nullptr;
  }
  if (member && !ks->CheckProtectedAccess(object->GetObject(), member, name)) {
    ks->ReleaseObject(member);
    return nullptr;
  }
  acc = SlotOf(member);
  if (member) return nullptr;
  // A class held in a local has its static functions among its methods,
  // with the class as receiver, as the interpreter finds them.
  KSObject* target = TargetOf(object);
  auto* named = target && target->GetKind() == Kavren::kKindClass ? static_cast<KSClass*>(target) : nullptr;
  if (KSObject* method = named ? named->GetMethod(name) : nullptr) {
    acc = SlotOf(method);
    return nullptr;
  }
  MSystem::SString message;
  if (!RefersToNothing(object)) {
    message = name;
    message += kMessageMemberNotFound;
    ks->ThrowException(message.GetString());
  } else {
    message = kMessageOnNullPointer;
    message += name;
    message += kMessageReferencingMember;
    ks->ThrowException(message.GetString(), u"NullPointerException");
  }
  return nullptr;
}

NKS_FUNCTION(get_element_as) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  KSObject* index = ObjectAt(arguments[1]);
  acc = 0;
  // A pointer to nothing is null too, as the interpreter reads it.
  if (RefersToNothing(index)) {
    ks->ThrowException(kMessageNullIndex);
    return nullptr;
  }
  if (RefersToNothing(object)) {
    ks->ThrowException(u"null への要素参照です");
    return nullptr;
  }
  if (index->IsInteger()) {
    int64_t value = 0;
    if (!index->AsInteger(value)) value = 0;
    const uint64_t position = static_cast<uint64_t>(value);
    const int64_t length = object->GetLength();
    if (position > 0x7FFFFFFF || static_cast<int64_t>(position) > length) {
      ks->ThrowException(kMessageIndexBeyondRange);
      return nullptr;
    }
    acc = SlotOf(object->GetElementAt(ks, value));
    return nullptr;
  }
  MSystem::SString text;
  if (!index->ToString(text)) {
    ks->ThrowException(kMessageBadIndexType);
    return nullptr;
  }
  acc = SlotOf(object->GetMember(ks, text.GetString()));
  return nullptr;
}

// --- unary operators

NKS_FUNCTION(operator_plus) { return Unary(context, arguments, &KSObject::OpUnaryPlus, u"+"); }
NKS_FUNCTION(operator_negate) { return Unary(context, arguments, &KSObject::OpNegate, u"-"); }
NKS_FUNCTION(operator_bit_not) { return Unary(context, arguments, &KSObject::OpBitNot, u"~"); }
NKS_FUNCTION(operator_increment) { return Unary(context, arguments, &KSObject::OpIncrement, u"++"); }
NKS_FUNCTION(operator_decrement) { return Unary(context, arguments, &KSObject::OpDecrement, u"--"); }

// --- binary operators

NKS_FUNCTION(operator_add) { return Binary(context, arguments, &KSObject::OpAdd, u"+"); }
NKS_FUNCTION(operator_sub) { return Binary(context, arguments, &KSObject::OpSubtract, u"-"); }
NKS_FUNCTION(operator_mul) { return Binary(context, arguments, &KSObject::OpMultiply, u"*"); }
NKS_FUNCTION(operator_div) { return Binary(context, arguments, &KSObject::OpDivide, u"/"); }
NKS_FUNCTION(operator_mod) { return Binary(context, arguments, &KSObject::OpModulo, u"%"); }
NKS_FUNCTION(operator_bit_and) { return Binary(context, arguments, &KSObject::OpBitAnd, u"&"); }
NKS_FUNCTION(operator_bit_or) { return Binary(context, arguments, &KSObject::OpBitOr, u"|"); }
NKS_FUNCTION(operator_bit_xor) { return Binary(context, arguments, &KSObject::OpBitXor, u"^"); }
NKS_FUNCTION(operator_shift_left) { return Binary(context, arguments, &KSObject::OpShiftLeft, u"<<"); }
NKS_FUNCTION(operator_shift_right) { return Binary(context, arguments, &KSObject::OpShiftRightUnsigned, u">>>"); }
NKS_FUNCTION(operator_shift_right_arithmetic) { return Binary(context, arguments, &KSObject::OpShiftRight, u">>"); }
NKS_FUNCTION(operator_less_equal) { return Binary(context, arguments, &KSObject::OpLessEqual, u"<="); }
NKS_FUNCTION(operator_less_than) { return Binary(context, arguments, &KSObject::OpLess, u"<"); }
NKS_FUNCTION(operator_grater_equal) { return Binary(context, arguments, &KSObject::OpGreaterEqual, u">="); }
NKS_FUNCTION(operator_grater_than) { return Binary(context, arguments, &KSObject::OpGreater, u">"); }
NKS_FUNCTION(operator_equal) { return Equality(context, arguments, &KSObject::OpEqual, true, u"=="); }
NKS_FUNCTION(operator_not_equal) { return Equality(context, arguments, &KSObject::OpNotEqual, false, u"!="); }
NKS_FUNCTION(operator_value_equal) { return ValueEquality(context, arguments, &KSObject::OpEqual, true, u"=="); }
NKS_FUNCTION(operator_value_not_equal) {
  return ValueEquality(context, arguments, &KSObject::OpNotEqual, false, u"!=");
}

// --- compound assignments to a local: the operator's value, which the
// compiled code then moves into the local; a failure names the compound
// operator, as the interpreter's does

NKS_FUNCTION(operator_compound_add) { return Binary(context, arguments, &KSObject::OpAdd, u"+="); }
NKS_FUNCTION(operator_compound_sub) { return Binary(context, arguments, &KSObject::OpSubtract, u"-="); }
NKS_FUNCTION(operator_compound_mul) { return Binary(context, arguments, &KSObject::OpMultiply, u"*="); }
NKS_FUNCTION(operator_compound_div) { return Binary(context, arguments, &KSObject::OpDivide, u"/="); }
NKS_FUNCTION(operator_compound_mod) { return Binary(context, arguments, &KSObject::OpModulo, u"%="); }
NKS_FUNCTION(operator_compound_bit_and) { return Binary(context, arguments, &KSObject::OpBitAnd, u"&="); }
NKS_FUNCTION(operator_compound_bit_or) { return Binary(context, arguments, &KSObject::OpBitOr, u"|="); }
NKS_FUNCTION(operator_compound_bit_xor) { return Binary(context, arguments, &KSObject::OpBitXor, u"^="); }
NKS_FUNCTION(operator_compound_shift_left) { return Binary(context, arguments, &KSObject::OpShiftLeft, u"<<="); }
NKS_FUNCTION(operator_compound_shift_right) {
  return Binary(context, arguments, &KSObject::OpShiftRightUnsigned, u">>>=");
}
NKS_FUNCTION(operator_compound_shift_right_arithmetic) {
  return Binary(context, arguments, &KSObject::OpShiftRight, u">>=");
}

namespace {
std::atomic<uint64_t> g_appendsInPlace{0};

// A text only the local holds: its reference only, the context's own
// String class (what OpAdd's result would be), no attributes.
bool AloneInLocal(KSContext* ks, Kavren::KSString* text) {
  return text && text->GetRefCount() == 1 && text->GetRuntimeClass() == &Kavren::KSString::m_RuntimeClass &&
         text->GetAttributes() == 0 && text->GetClass() == ks->GetStringClass();
}
}  // namespace

uint64_t KavrenAppendsInPlaceForTests() { return g_appendsInPlace.load(std::memory_order_relaxed); }

// "+=" of a statement to an object local: a text only the local holds
// grows in place, as the interpreter's variable appends to a text it alone
// holds, so a loop of appends copies each unit O(1) times, and r0 is 1 (no
// object: the local keeps its own). Anything else is the plain compound
// operator, whose new value the compiled code then moves into the local.
NKS_FUNCTION(operator_append_local) {
  NKS_CONTEXT;
  auto* text = Kavren::ks_cast<Kavren::KSString>(ObjectAt(arguments[0]));
  if (!AloneInLocal(ks, text)) return Binary(context, arguments, &KSObject::OpAdd, u"+=");
  acc = 0;
  KSObject* operand = Operand(ks, ObjectAt(arguments[1]));
  if (operand && text->AppendInPlace(operand)) {
    acc = 1;
    g_appendsInPlace.fetch_add(1, std::memory_order_relaxed);
  }
  ks->ReleaseObject(operand);
  RaiseUnevaluated(ks, acc, u"+=", kMessageOperatorNotEvaluated);
  return nullptr;
}

// The same with a text of the code for the right operand (its VM address):
// no text object is made for it while the local's text grows in place.
NKS_FUNCTION(operator_append_local_text) {
  NKS_CONTEXT;
  std::u16string units;
  // The text ends at its terminator or at the end of its block, as
  // "__nks_new_String" reads it.
  if (arguments[1] && !ZCSMirel2::ReadVMText(context->m_pMachine, arguments[1], units)) units.clear();
  auto* text = Kavren::ks_cast<Kavren::KSString>(ObjectAt(arguments[0]));
  if (AloneInLocal(ks, text)) {
    acc = 0;
    MSystem::SString right;
    right.Append(units.c_str(), static_cast<uint32_t>(units.size()));
    if (text->AppendTextInPlace(right)) {
      acc = 1;
      g_appendsInPlace.fetch_add(1, std::memory_order_relaxed);
    }
    RaiseUnevaluated(ks, acc, u"+=", kMessageOperatorNotEvaluated);
    return nullptr;
  }
  KSObject* operand = ks->NewString(units.c_str());
  uint64_t pair[2] = {arguments[0], SlotOf(operand)};
  const char16_t* failure = Binary(context, pair, &KSObject::OpAdd, u"+=");
  ks->ReleaseObject(operand);
  return failure;
}

namespace {
std::atomic<uint64_t> g_textJoins{0};
}  // namespace

uint64_t KavrenTextJoinsForTests() { return g_textJoins.load(std::memory_order_relaxed); }

// A text joined with a number ("k" + i): arguments the text, the number's
// bits, its integer row (0 for a 64-bit real) and its typed class or 0.
// A plain text makes the joined text from the number's own text, as the
// interpreter's Integer or Number writes it, without an object for the
// number; anything else (null, another object, a context whose integers
// are Numbers) gets the number boxed as compiled code boxes it and the
// plain operator.
NKS_FUNCTION(operator_join_number) {
  NKS_CONTEXT;
  acc = 0;
  const auto row = static_cast<int32_t>(arguments[2]);
  double real = 0;
  std::memcpy(&real, &arguments[1], 8);
  const auto integer = static_cast<int64_t>(arguments[1]);
  KSObject* left = ObjectAt(arguments[0]);
  auto* text = Kavren::ks_cast<Kavren::KSString>(left);
  if (text && text->GetRuntimeClass() == &Kavren::KSString::m_RuntimeClass && text->GetClass() == ks->GetStringClass() &&
      !(ks->GetOptions() & 1)) {
    MSystem::SString right;
    if (row == 0)
      right.SetNumber(real, 0);
    else
      right.SetInteger(Kavren::CutToIntegerType(integer, row));
    acc = SlotOf(text->JoinText(ks, right));
    if (acc) g_textJoins.fetch_add(1, std::memory_order_relaxed);
    RaiseUnevaluated(ks, acc, u"+", kMessageOperatorNotEvaluated);
    return nullptr;
  }
  KSObject* number = nullptr;
  if (row == 0) {
    number = ks->NewNumber(real);
  } else {
    number = ks->NewInteger(integer, row);
    auto* cls = Kavren::ks_cast<KSClass>(ObjectAt(arguments[3]));
    if (auto* typed = Kavren::ks_cast<Kavren::KSInteger>(number); typed && cls) typed->SetClass(cls);
  }
  uint64_t pair[2] = {arguments[0], SlotOf(number)};
  const char16_t* failure = Binary(context, pair, &KSObject::OpAdd, u"+");
  ks->ReleaseObject(number);
  return failure;
}

// "{}": a new empty hash map, as the interpreter's literal makes it.
NKS_FUNCTION(new_hash_map) {
  NKS_CONTEXT;
  acc = SlotOf(new Kavren::KSDynamicObject(ks->GetHashMapClass(), Kavren::kKindDynamicObject));
  return nullptr;
}

// --- assignment operators

NKS_FUNCTION(operator_move) { return Assignment(context, arguments, &KSObject::OpAssign, u"="); }
NKS_FUNCTION(operator_move_add) { return Assignment(context, arguments, &KSObject::OpAddAssign, u"+="); }
NKS_FUNCTION(operator_move_sub) { return Assignment(context, arguments, &KSObject::OpSubtractAssign, u"-="); }
NKS_FUNCTION(operator_move_mul) { return Assignment(context, arguments, &KSObject::OpMultiplyAssign, u"*="); }
NKS_FUNCTION(operator_move_div) { return Assignment(context, arguments, &KSObject::OpDivideAssign, u"/="); }
NKS_FUNCTION(operator_move_mod) { return Assignment(context, arguments, &KSObject::OpModuloAssign, u"%="); }
NKS_FUNCTION(operator_move_bit_and) { return Assignment(context, arguments, &KSObject::OpBitAndAssign, u"&="); }
NKS_FUNCTION(operator_move_bit_or) { return Assignment(context, arguments, &KSObject::OpBitOrAssign, u"|="); }
NKS_FUNCTION(operator_move_bit_xor) { return Assignment(context, arguments, &KSObject::OpBitXorAssign, u"^="); }
NKS_FUNCTION(operator_move_shift_left) { return Assignment(context, arguments, &KSObject::OpShiftLeftAssign, u"<<="); }
NKS_FUNCTION(operator_move_shift_right) {
  return Assignment(context, arguments, &KSObject::OpShiftRightUnsignedAssign, u">>>="); }
// The arithmetic right shift, whatever the name says.
NKS_FUNCTION(operator_move_shift_left_arithmetic) {
  return Assignment(context, arguments, &KSObject::OpShiftRightAssign, u">>="); }

// --- identity, pointer and logical operators

NKS_FUNCTION(operator_pointer_equal) {
  NKS_CONTEXT;
  acc = BooleanObject(ks, TargetOf(ObjectAt(arguments[0])) == TargetOf(ObjectAt(arguments[1])));
  return nullptr;
}

NKS_FUNCTION(operator_pointer_not_equal) {
  NKS_CONTEXT;
  acc = BooleanObject(ks, TargetOf(ObjectAt(arguments[0])) != TargetOf(ObjectAt(arguments[1])));
  return nullptr;
}

NKS_FUNCTION(ptr_operator_equal) {
  NKS_CONTEXT;
  acc = Truth(PointerEquals(ObjectAt(arguments[0]), ObjectAt(arguments[1])));
  return nullptr;
}

NKS_FUNCTION(ptr_operator_not_equal) {
  NKS_CONTEXT;
  acc = Truth(!PointerEquals(ObjectAt(arguments[0]), ObjectAt(arguments[1])));
  return nullptr;
}

NKS_FUNCTION(operator_logical_and) {
  NKS_CONTEXT;
  KSObject* left = ObjectAt(arguments[0]);
  KSObject* right = ObjectAt(arguments[1]);
  acc = BooleanObject(ks, left && left->AsBoolean() && right && right->AsBoolean());
  return nullptr;
}

NKS_FUNCTION(operator_logical_or) {
  NKS_CONTEXT;
  KSObject* left = ObjectAt(arguments[0]);
  KSObject* right = ObjectAt(arguments[1]);
  acc = BooleanObject(ks, (left && left->AsBoolean()) || (right && right->AsBoolean()));
  return nullptr;
}

NKS_FUNCTION(operator_instance_of) {
  NKS_CONTEXT;
  KSObject* object = ObjectAt(arguments[0]);
  KSObject* type = TargetOf(ObjectAt(arguments[1]));
  acc = 0;
  if (!type || type->GetKind() != Kavren::kKindClass) {
    ks->ThrowException(kMessageInstanceOfNotType);
    return nullptr;
  }
  KSObject* cast = object ? object->CastToClass(static_cast<KSClass*>(type)) : nullptr;
  acc = Truth(cast != nullptr);
  return nullptr;
}

// --- the naked-call rows

namespace {
constexpr ZCSMirel2::NakedCallRow kKavrenRuntimeRows[] = {
    {u"__nks_add_ptr_ref", &zcs_nakedcall___nks_add_ptr_ref},
    {u"__nks_add_ref", &zcs_nakedcall___nks_add_ref},
    {u"__nks_bound_pointer", &zcs_nakedcall___nks_bound_pointer},
    {u"__nks_call_compiled_enter", &zcs_nakedcall___nks_call_compiled_enter},
    {u"__nks_call_compiled_leave", &zcs_nakedcall___nks_call_compiled_leave},
    {u"__nks_call_function_obj", &zcs_nakedcall___nks_call_function_obj},
    {u"__nks_call_function_proto", &zcs_nakedcall___nks_call_function_proto},
    {u"__nks_call_function_virtual", &zcs_nakedcall___nks_call_function_virtual},
    {u"__nks_call_virtual_enter", &zcs_nakedcall___nks_call_virtual_enter},
    {u"__nks_call_virtual_leave", &zcs_nakedcall___nks_call_virtual_leave},
    {u"__nks_cast_object", &zcs_nakedcall___nks_cast_object},
    {u"__nks_check_pointer_move", &zcs_nakedcall___nks_check_pointer_move},
    {u"__nks_clone_object", &zcs_nakedcall___nks_clone_object},
    {u"__nks_create_pointer", &zcs_nakedcall___nks_create_pointer},
    {u"__nks_get_element_as", &zcs_nakedcall___nks_get_element_as},
    {u"__nks_get_member_as", &zcs_nakedcall___nks_get_member_as},
    {u"__nks_get_member_dynamic", &zcs_nakedcall___nks_get_member_dynamic},
    {u"__nks_integer_argument", &zcs_nakedcall___nks_integer_argument},
    {u"__nks_is_exception", &zcs_nakedcall___nks_is_exception},
    {u"__nks_new_Array", &zcs_nakedcall___nks_new_Array},
    {u"__nks_new_Object", &zcs_nakedcall___nks_new_Object},
    {u"__nks_new_Pointer", &zcs_nakedcall___nks_new_Pointer},
    {u"__nks_new_String", &zcs_nakedcall___nks_new_String},
    {u"__nks_new_hash_map", &zcs_nakedcall___nks_new_hash_map},
    {u"__nks_new_integer", &zcs_nakedcall___nks_new_integer},
    {u"__nks_new_pointer", &zcs_nakedcall___nks_new_pointer},
    {u"__nks_new_real_number", &zcs_nakedcall___nks_new_real_number},
    {u"__nks_new_typed_integer", &zcs_nakedcall___nks_new_typed_integer},
    {u"__nks_operator_add", &zcs_nakedcall___nks_operator_add},
    {u"__nks_operator_append_local", &zcs_nakedcall___nks_operator_append_local},
    {u"__nks_operator_append_local_text", &zcs_nakedcall___nks_operator_append_local_text},
    {u"__nks_operator_bit_and", &zcs_nakedcall___nks_operator_bit_and},
    {u"__nks_operator_bit_not", &zcs_nakedcall___nks_operator_bit_not},
    {u"__nks_operator_bit_or", &zcs_nakedcall___nks_operator_bit_or},
    {u"__nks_operator_bit_xor", &zcs_nakedcall___nks_operator_bit_xor},
    {u"__nks_operator_boolean", &zcs_nakedcall___nks_operator_boolean},
    {u"__nks_operator_compound_add", &zcs_nakedcall___nks_operator_compound_add},
    {u"__nks_operator_compound_bit_and", &zcs_nakedcall___nks_operator_compound_bit_and},
    {u"__nks_operator_compound_bit_or", &zcs_nakedcall___nks_operator_compound_bit_or},
    {u"__nks_operator_compound_bit_xor", &zcs_nakedcall___nks_operator_compound_bit_xor},
    {u"__nks_operator_compound_div", &zcs_nakedcall___nks_operator_compound_div},
    {u"__nks_operator_compound_mod", &zcs_nakedcall___nks_operator_compound_mod},
    {u"__nks_operator_compound_mul", &zcs_nakedcall___nks_operator_compound_mul},
    {u"__nks_operator_compound_shift_left", &zcs_nakedcall___nks_operator_compound_shift_left},
    {u"__nks_operator_compound_shift_right", &zcs_nakedcall___nks_operator_compound_shift_right},
    {u"__nks_operator_compound_shift_right_arithmetic", &zcs_nakedcall___nks_operator_compound_shift_right_arithmetic},
    {u"__nks_operator_compound_sub", &zcs_nakedcall___nks_operator_compound_sub},
    {u"__nks_operator_decrement", &zcs_nakedcall___nks_operator_decrement},
    {u"__nks_operator_div", &zcs_nakedcall___nks_operator_div},
    {u"__nks_operator_equal", &zcs_nakedcall___nks_operator_equal},
    {u"__nks_operator_grater_equal", &zcs_nakedcall___nks_operator_grater_equal},
    {u"__nks_operator_grater_than", &zcs_nakedcall___nks_operator_grater_than},
    {u"__nks_operator_increment", &zcs_nakedcall___nks_operator_increment},
    {u"__nks_operator_instance_of", &zcs_nakedcall___nks_operator_instance_of},
    {u"__nks_operator_join_number", &zcs_nakedcall___nks_operator_join_number},
    {u"__nks_operator_less_equal", &zcs_nakedcall___nks_operator_less_equal},
    {u"__nks_operator_less_than", &zcs_nakedcall___nks_operator_less_than},
    {u"__nks_operator_logical_and", &zcs_nakedcall___nks_operator_logical_and},
    {u"__nks_operator_logical_not", &zcs_nakedcall___nks_operator_logical_not},
    {u"__nks_operator_logical_or", &zcs_nakedcall___nks_operator_logical_or},
    {u"__nks_operator_mod", &zcs_nakedcall___nks_operator_mod},
    {u"__nks_operator_move", &zcs_nakedcall___nks_operator_move},
    {u"__nks_operator_move_add", &zcs_nakedcall___nks_operator_move_add},
    {u"__nks_operator_move_bit_and", &zcs_nakedcall___nks_operator_move_bit_and},
    {u"__nks_operator_move_bit_or", &zcs_nakedcall___nks_operator_move_bit_or},
    {u"__nks_operator_move_bit_xor", &zcs_nakedcall___nks_operator_move_bit_xor},
    {u"__nks_operator_move_div", &zcs_nakedcall___nks_operator_move_div},
    {u"__nks_operator_move_mod", &zcs_nakedcall___nks_operator_move_mod},
    {u"__nks_operator_move_mul", &zcs_nakedcall___nks_operator_move_mul},
    {u"__nks_operator_move_shift_left", &zcs_nakedcall___nks_operator_move_shift_left},
    {u"__nks_operator_move_shift_left_arithmetic", &zcs_nakedcall___nks_operator_move_shift_left_arithmetic},
    {u"__nks_operator_move_shift_right", &zcs_nakedcall___nks_operator_move_shift_right},
    {u"__nks_operator_move_sub", &zcs_nakedcall___nks_operator_move_sub},
    {u"__nks_operator_mul", &zcs_nakedcall___nks_operator_mul},
    {u"__nks_operator_negate", &zcs_nakedcall___nks_operator_negate},
    {u"__nks_operator_not_equal", &zcs_nakedcall___nks_operator_not_equal},
    {u"__nks_operator_plus", &zcs_nakedcall___nks_operator_plus},
    {u"__nks_operator_pointer_equal", &zcs_nakedcall___nks_operator_pointer_equal},
    {u"__nks_operator_pointer_not_equal", &zcs_nakedcall___nks_operator_pointer_not_equal},
    {u"__nks_operator_shift_left", &zcs_nakedcall___nks_operator_shift_left},
    {u"__nks_operator_shift_right", &zcs_nakedcall___nks_operator_shift_right},
    {u"__nks_operator_shift_right_arithmetic", &zcs_nakedcall___nks_operator_shift_right_arithmetic},
    {u"__nks_operator_sub", &zcs_nakedcall___nks_operator_sub},
    {u"__nks_operator_value_equal", &zcs_nakedcall___nks_operator_value_equal},
    {u"__nks_operator_value_not_equal", &zcs_nakedcall___nks_operator_value_not_equal},
    {u"__nks_ptr_operator_equal", &zcs_nakedcall___nks_ptr_operator_equal},
    {u"__nks_ptr_operator_not_equal", &zcs_nakedcall___nks_ptr_operator_not_equal},
    {u"__nks_realize_integer", &zcs_nakedcall___nks_realize_integer},
    {u"__nks_realize_pointer", &zcs_nakedcall___nks_realize_pointer},
    {u"__nks_realize_real_number", &zcs_nakedcall___nks_realize_real_number},
    {u"__nks_release_ptr_ref", &zcs_nakedcall___nks_release_ptr_ref},
    {u"__nks_release_ref", &zcs_nakedcall___nks_release_ref},
    {u"__nks_set_currrent_position", &zcs_nakedcall___nks_set_currrent_position},
    {u"__nks_set_exception_position", &zcs_nakedcall___nks_set_exception_position},
    {u"__nks_throw_exception", &zcs_nakedcall___nks_throw_exception},
};
static_assert(sizeof(kKavrenRuntimeRows) / sizeof(kKavrenRuntimeRows[0]) == kKavrenRuntimeFunctionCount);
ZCS_ADD_NAKED_CALL_ROWS(kKavrenRuntimeRows)
}  // namespace

// Pulled in by the link option of the library, so the rows are always there.
extern "C" void qlncsKavrenRows() {}
