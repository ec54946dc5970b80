// System calls: memory blocks, formatting, objects, exceptions,
// mathematics and atomic operations.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "common/qlncs/qlncs_system_calls.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/s_string.h"

namespace ZCSMirel2Processor::SystemCall {

namespace {

using ZCSMirel2::OffsetOf;
using ZCSMirel2::SegmentOf;
using ZCSMirel2::VirtualMachine;

constexpr char16_t kObjectNotMade[] = u"object の生成に失敗しました";
constexpr char16_t kUnhandledException[] = u"処理されない例外がスローされました";
constexpr uint32_t kProcessorStyleCode = 0x80000000;
// "round" and "floor" of a NaN or of a value beyond the signed 64-bit range.
constexpr uint64_t kIntegerIndefinite = 0x8000000000000000;
constexpr uint32_t kFirstFormatSlot = 3;

uint64_t& Acc(Context* context) { return context->m_registers[REG_ACC]; }

// Holds the machine's lock of the context (none without a machine).
class MachineLock {
 public:
  explicit MachineLock(Context* context)
      : m_lock(context->m_pMachine ? &context->m_pMachine->GetLock() : nullptr) {}

 private:
  MSystem::SCriticalSection::AutoLock m_lock;
};

// The host address of size bytes at a VM address, or null; the caller holds
// the machine's lock while it uses the memory.
uint8_t* Translate(Context* context, uint64_t address, uint64_t size) {
  return context->TranslateLocked(OffsetOf(address), SegmentOf(address), size);
}

bool ReadVMTextOf(Context* context, uint64_t address, std::u16string& text) {
  return ZCSMirel2::ReadVMText(context->m_pMachine, address, text);
}

ZCSMirel2::StandardVM* AsStandardVM(VirtualMachine* machine) {
  return machine && machine->IsKindOf(&ZCSMirel2::StandardVM::m_RuntimeClass)
             ? static_cast<ZCSMirel2::StandardVM*>(machine)
             : nullptr;
}

// The most argument slots a format can consume: one per directive and one
// per '*' width or precision.
uint32_t SlotsAFormatMayUse(const std::u16string& format) {
  uint32_t n = 0;
  for (char16_t c : format)
    if (c == u'%' || c == u'*') ++n;
  return n;
}

// Formats and copies the result by the capacity rule: when the capacity
// holds the text and its terminator both are copied and acc is the length;
// otherwise capacity characters without a terminator and acc = capacity.
// A destination that does not translate gets nothing; acc is the length.
void FormatInto(Context* context, uint64_t destination, uint32_t capacity, const std::u16string& format,
                const uint64_t* slots, uint32_t count) {
  MSystem::SString out;
  VirtualMachine::FormatString(AsStandardVM(context->m_pMachine), out, format.c_str(), slots, count);
  const uint32_t length = out.GetLength() > 0 ? static_cast<uint32_t>(out.GetLength()) : 0;
  const bool fits = uint64_t{capacity} >= uint64_t{length} + 1;
  const uint64_t written = fits ? uint64_t{length} + 1 : capacity;
  MachineLock lock(context);
  uint8_t* at = Translate(context, destination, written * 2);
  if (!at) {
    Acc(context) = length;
    return;
  }
  const uint64_t characters = fits ? length : written;
  if (characters) std::memcpy(at, out.GetString(), characters * 2);
  if (fits) std::memset(at + characters * 2, 0, 2);
  Acc(context) = fits ? length : capacity;
}

const char16_t* NewObjectOfKind(Context* context, uint64_t* arguments, uint32_t kind) {
  VirtualMachine* machine = context->m_pMachine;
  ZCSMirel2::Object* object = machine ? machine->NewObject(context, static_cast<uint32_t>(arguments[0])) : nullptr;
  if (!object) return kObjectNotMade;
  uint64_t address;
  {
    AutoLockAllContexts world;
    address = machine->RegisterObject(object, kind);
  }
  // A new object that no heap took would be lost.
  if (!address && object->m_handle == 0) delete object;
  Acc(context) = address;
  return nullptr;
}

double Real(uint64_t slot) {
  double value;
  std::memcpy(&value, &slot, sizeof value);
  return value;
}
uint64_t Bits(double value) {
  uint64_t slot;
  std::memcpy(&slot, &value, sizeof slot);
  return slot;
}
const char16_t* SetReal(Context* context, double value) {
  Acc(context) = Bits(value);
  return nullptr;
}
// The integer of an already integral value; NaN and values outside the
// signed 64-bit range give kIntegerIndefinite, as the processor's convert.
uint64_t ToInteger(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return kIntegerIndefinite;
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// Read, compute and write the 64-bit value at addr while no VM code runs
// and no other atomic call is under way; acc = the row's result, or 0 with
// nothing changed when addr does not translate.
template <class Operation>
const char16_t* Atomic(Context* context, uint64_t* arguments, Operation operation, bool answerOld) {
  AutoLockAllContexts world;
  MSystem::SCriticalSection::AutoLock atomic(mutexGlobalAtomic);
  MachineLock lock(context);
  uint8_t* at = Translate(context, arguments[0], 8);
  if (!at) {
    Acc(context) = 0;
    return nullptr;
  }
  uint64_t old;
  std::memcpy(&old, at, 8);
  const uint64_t value = operation(old, arguments[1]);
  std::memcpy(at, &value, 8);
  Acc(context) = answerOld ? old : value;
  return nullptr;
}

// The text an exception hands back outlives the call: one per thread, kept
// until that thread's next throw.
thread_local std::u16string t_thrownText;

}  // namespace

// --- memory ---

const char16_t* MemMove(Context* context, uint64_t* arguments) {
  const uint32_t n = static_cast<uint32_t>(arguments[2]);
  MachineLock lock(context);
  uint8_t* destination = Translate(context, arguments[0], n);
  const uint8_t* source = Translate(context, arguments[1], n);
  if (!destination || !source) {
    Acc(context) = 0;
    return nullptr;
  }
  if (n) std::memmove(destination, source, n);
  Acc(context) = arguments[0];
  return nullptr;
}

const char16_t* MemSet(Context* context, uint64_t* arguments) {
  const uint32_t n = static_cast<uint32_t>(arguments[2]);
  MachineLock lock(context);
  uint8_t* destination = Translate(context, arguments[0], n);
  if (!destination) {
    Acc(context) = 0;
    return nullptr;
  }
  if (n) std::memset(destination, static_cast<uint8_t>(arguments[1]), n);
  Acc(context) = arguments[0];
  return nullptr;
}

const char16_t* Malloc(Context* context, uint64_t* arguments) {
  VirtualMachine* machine = context->m_pMachine;
  Acc(context) = machine ? machine->AllocateBuffer(static_cast<uint32_t>(arguments[0]), ZCSMirel2::kKindDefault) : 0;
  return nullptr;
}

const char16_t* SharedMalloc(Context* context, uint64_t* arguments) {
  VirtualMachine* machine = context->m_pMachine;
  Acc(context) = machine ? machine->AllocateBuffer(static_cast<uint32_t>(arguments[0]), ZCSMirel2::kKindShared) : 0;
  return nullptr;
}

const char16_t* Realloc(Context* context, uint64_t* arguments) {
  VirtualMachine* machine = context->m_pMachine;
  Acc(context) = machine ? machine->ReallocateBuffer(arguments[0], static_cast<uint32_t>(arguments[1])) : 0;
  return nullptr;
}

const char16_t* Free(Context* context, uint64_t* arguments) {
  // The machine releases memory blocks only; a thread object (the caller's
  // own among them) or a context is never freed here.
  if (arguments[0] && context->m_pMachine) context->m_pMachine->FreeBuffer(arguments[0], context);
  return nullptr;
}

// --- formatting ---

const char16_t* SPrintF(Context* context, uint64_t* arguments) {
  std::u16string format;
  if (!ReadVMTextOf(context, arguments[2], format)) {
    Acc(context) = ~uint64_t{0};
    return nullptr;
  }
  const uint32_t slots = ZCSMirel2::CountArgumentSlots(context, arguments);
  const uint32_t count = slots > kFirstFormatSlot ? slots - kFirstFormatSlot : 0;
  FormatInto(context, arguments[0], static_cast<uint32_t>(arguments[1]), format, arguments + kFirstFormatSlot, count);
  return nullptr;
}

const char16_t* VSPrintF(Context* context, uint64_t* arguments) {
  std::u16string format;
  if (!ReadVMTextOf(context, arguments[2], format)) {
    Acc(context) = ~uint64_t{0};
    return nullptr;
  }
  // The slots of the block that the format may use, copied under the lock:
  // the block may be released meanwhile, and its slots need not be aligned.
  std::vector<uint64_t> slots;
  {
    MachineLock lock(context);
    VirtualMachine* machine = context->m_pMachine;
    ZCSMirel2::BufferInfo info{};
    const uint64_t block = arguments[3];
    if (!machine || !machine->GetMemoryBlock(&info, SegmentOf(block)) || !info.host ||
        static_cast<int32_t>(OffsetOf(block) - info.base) < 0 || OffsetOf(block) - info.base >= info.length) {
      Acc(context) = ~uint64_t{0};
      return nullptr;
    }
    const uint32_t at = OffsetOf(block) - info.base;
    uint32_t count = (info.length - at) / 8;
    const uint32_t most = SlotsAFormatMayUse(format);
    if (count > most) count = most;
    slots.resize(count);
    if (count) std::memcpy(slots.data(), info.host + at, size_t{count} * 8);
  }
  FormatInto(context, arguments[0], static_cast<uint32_t>(arguments[1]), format, slots.data(),
             static_cast<uint32_t>(slots.size()));
  return nullptr;
}

// --- objects and exceptions ---

const char16_t* ObjectNew(Context* context, uint64_t* arguments) {
  return NewObjectOfKind(context, arguments, ZCSMirel2::kKindDefault);
}

const char16_t* ObjectSharedNew(Context* context, uint64_t* arguments) {
  return NewObjectOfKind(context, arguments, ZCSMirel2::kKindShared);
}

const char16_t* ObjectDelete(Context* context, uint64_t* arguments) {
  VirtualMachine* machine = context->m_pMachine;
  const uint64_t address = arguments[0];
  const uint32_t segment = SegmentOf(address);
  // Contexts (the system, primary and pooled ones) belong to the machine,
  // and the object running this call would be deleted under its own feet.
  if (!machine || segment >> 24 == ZCSMirel2::kSegmentContextObject) return nullptr;
  {
    MachineLock lock(context);
    ZCSMirel2::Object* object = machine->GetObject(segment);
    if (!object || static_cast<void*>(object) == context->m_pOwner) return nullptr;
    // Nor a thread object whose context runs a call further up this
    // thread, or on a thread no Terminate could stop. A thread that another
    // one is deleting deletes no thread: two deleting each other would
    // each wait for the other's end. Decided and marked in one hold of the
    // lock, so of two such deletes one goes ahead.
    // Its own class: a reference to a thread answers IsKindOf for it.
    if (object->GetRuntimeClass()->IsDerivedFrom(&ZCSMirel2::ThreadObject::m_RuntimeClass)) {
      auto* thread = static_cast<ZCSMirel2::ThreadObject*>(object);
      const ZCSMirel2::ThreadObject* own = ZCSMirel2::ThreadObject::FromContext(context);
      if (thread->IsHeldByARun() || (own && own->IsBeingDeleted())) return nullptr;
      thread->MarkBeingDeleted();
    }
  }
  machine->ReleaseHandle(address, context);
  return nullptr;
}

const char16_t* ThrowException(Context* context, uint64_t* arguments) {
  for (uint32_t i = 0; i < 4; ++i) context->m_registers[REG_EXCEPTION + i] = arguments[i];
  bool handled = false;
  uint64_t handler = 0;
  {
    MachineLock lock(context);
    const uint64_t xp = context->m_registers[REG_XP];
    if (const uint8_t* record = Translate(context, xp, 8)) {
      std::memcpy(&handler, record, 8);
      handled = true;
    }
  }
  if (handled) {
    const uint32_t segment = context->m_ip.segment;
    context->SetIP(handler);
    if (context->m_ip.segment != segment) context->OrStatus(STATUS_FAR_JUMP);
    return nullptr;
  }
  if (static_cast<uint32_t>(arguments[0]) == kProcessorStyleCode) {
    context->m_registers[REG_EXCEPTION] |= 0xFFFFFFFF00000000;
    std::u16string text;
    if (ReadVMTextOf(context, arguments[1], text)) {
      t_thrownText = std::move(text);
      context->SetErrorMessage(t_thrownText.c_str());
      return t_thrownText.c_str();
    }
  }
  return kUnhandledException;
}

// --- mathematics ---

const char16_t* FAbs(Context* context, uint64_t* arguments) {
  Acc(context) = arguments[0] & ~(uint64_t{1} << 63);
  return nullptr;
}
const char16_t* Log(Context* context, uint64_t* arguments) { return SetReal(context, std::log(Real(arguments[0]))); }
const char16_t* Log10(Context* context, uint64_t* arguments) {
  return SetReal(context, std::log10(Real(arguments[0])));
}
const char16_t* Pow(Context* context, uint64_t* arguments) {
  return SetReal(context, std::pow(Real(arguments[0]), Real(arguments[1])));
}
const char16_t* Sqrt(Context* context, uint64_t* arguments) { return SetReal(context, std::sqrt(Real(arguments[0]))); }
const char16_t* Sin(Context* context, uint64_t* arguments) { return SetReal(context, std::sin(Real(arguments[0]))); }
const char16_t* Cos(Context* context, uint64_t* arguments) { return SetReal(context, std::cos(Real(arguments[0]))); }
const char16_t* Tan(Context* context, uint64_t* arguments) { return SetReal(context, std::tan(Real(arguments[0]))); }
const char16_t* ASin(Context* context, uint64_t* arguments) { return SetReal(context, std::asin(Real(arguments[0]))); }
const char16_t* ACos(Context* context, uint64_t* arguments) { return SetReal(context, std::acos(Real(arguments[0]))); }
const char16_t* ATan(Context* context, uint64_t* arguments) { return SetReal(context, std::atan(Real(arguments[0]))); }
const char16_t* ATan2(Context* context, uint64_t* arguments) {
  return SetReal(context, std::atan2(Real(arguments[0]), Real(arguments[1])));
}
// Ties to even: contexts run in the default rounding mode.
const char16_t* Round(Context* context, uint64_t* arguments) {
  Acc(context) = ToInteger(std::nearbyint(Real(arguments[0])));
  return nullptr;
}
const char16_t* Floor(Context* context, uint64_t* arguments) {
  Acc(context) = ToInteger(std::floor(Real(arguments[0])));
  return nullptr;
}

// --- atomics ---

const char16_t* AtomicXchg(Context* context, uint64_t* arguments) {
  return Atomic(context, arguments, [](uint64_t, uint64_t v) { return v; }, true);
}
const char16_t* AtomicAdd(Context* context, uint64_t* arguments) {
  return Atomic(context, arguments, [](uint64_t old, uint64_t v) { return old + v; }, false);
}
const char16_t* AtomicSub(Context* context, uint64_t* arguments) {
  return Atomic(context, arguments, [](uint64_t old, uint64_t v) { return old - v; }, false);
}
const char16_t* AtomicOr(Context* context, uint64_t* arguments) {
  return Atomic(context, arguments, [](uint64_t old, uint64_t v) { return old | v; }, false);
}
const char16_t* AtomicAnd(Context* context, uint64_t* arguments) {
  return Atomic(context, arguments, [](uint64_t old, uint64_t v) { return old & v; }, false);
}
const char16_t* AtomicXor(Context* context, uint64_t* arguments) {
  return Atomic(context, arguments, [](uint64_t old, uint64_t v) { return old ^ v; }, false);
}

}  // namespace ZCSMirel2Processor::SystemCall
