// System calls: locks, time, platform queries, tracing and message boxes,
// on the system layer's services.
#include <cstring>
#include <string>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "common/qlncs/qlncs_system_calls.h"
#include "common/qlncs/zcs_jit_support.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/mgl_abstract_window.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"
#include "system/s_system.h"
#include "system/s_trace.h"

namespace ZCSMirel2Processor::SystemCall {

namespace {

using ZCSMirel2::OffsetOf;
using ZCSMirel2::SegmentOf;
using ZCSMirel2::VirtualMachine;

// A wait without limit is cut into waits of this length because the run state is read only between
// them, so this bounds how long one wait can hide a stop.
constexpr int64_t kNoLimitStepMs = 30;
constexpr int64_t kTimedStepMs = 10;
constexpr uint32_t kSleepSliceMs = 30;
// These four values are what LockSystem leaves in the accumulator, besides a raw wait result when
// the context stops in mid-wait.
constexpr uint64_t kLockAcquired = 0;
constexpr uint64_t kLockTimedOut = 4;
constexpr uint64_t kLockNotRunning = 2;
constexpr uint64_t kLockFailed = 1;
constexpr uint32_t kTraceFirstSlot = 1;
// Indices into the platform record seen as eight 32-bit words, so word 4 is the one at byte 16.
constexpr uint32_t kPlatformWordFamily = 0;
constexpr uint32_t kPlatformWordJIT = 4;
constexpr uint64_t kCPUFeatureMask =
    MSystem::CPU_FEATURE_MMX | MSystem::CPU_FEATURE_SSE | MSystem::CPU_FEATURE_SSE2 | MSystem::CPU_FEATURE_SSE3;
// Time-zone names are short; a longer buffer gets this much of the name.
constexpr uint32_t kZoneNameMost = 256;

// Records are copied byte for byte into VM memory, so their sizes are part of the interface: a
// grown record would overwrite what follows the caller's buffer. GetPlatformInformation also
// relies on exactly eight 32-bit words.
static_assert(sizeof(MSystem::MEMORY_STATUS) == 32 && sizeof(MSystem::PLATFORM_INFORMATION) == 32 &&
              sizeof(MSystem::SDateTime) == 16);

// System calls leave their result here, since their C++ return value is the error text, null when
// there is none.
uint64_t& Acc(Context* context) { return context->m_registers[REG_ACC]; }

// Holds the machine's lock until the end of the scope; a context without a machine hands null to
// the lock.
class MachineLock {
 public:
  explicit MachineLock(Context* context)
      : m_lock(context->m_pMachine ? &context->m_pMachine->GetLock() : nullptr) {}

 private:
  MSystem::SCriticalSection::AutoLock m_lock;
};

// Copies a record to a VM address; false when it does not translate.
bool WriteRecord(Context* context, uint64_t address, const void* record, uint32_t bytes) {
  // The lock spans both translation and copy. Stack growth in ThreadObject can move a block's
  // memory under this same lock, so a host pointer used after release could be stale.
  MachineLock lock(context);
  uint8_t* at = context->TranslateLocked(OffsetOf(address), SegmentOf(address), bytes);
  if (!at) return false;
  std::memcpy(at, record, bytes);
  return true;
}

// Loads the state afresh on each call, so loops notice a change made by another thread. Sleeping
// and suspended count as not running.
bool IsRunning(const Context* context) { return context->m_runState.load() == RUN_STATE_RUNNING; }

}  // namespace

// --- locks ---

const char16_t* LockSystem(Context* context, uint64_t* arguments) {
  MSystem::SSharableMutex* mutex = MSystem::g_mutexGlobal;
  // Tested before the first wait, so a context that is already stopped does not take the mutex.
  if (!IsRunning(context)) {
    Acc(context) = kLockNotRunning;
    return nullptr;
  }
  if (!mutex) {
    Acc(context) = kLockFailed;
    return nullptr;
  }
  const int64_t timeout = static_cast<int64_t>(arguments[0]);
  // Any negative time-out waits without limit, in steps, while the context
  // runs: a stopped context must not stay blocked here.
  if (timeout < 0) {
    int32_t result;
    // The first wait happens before the run state is tested again, so there is at least one
    // attempt. A success ends the loop even if the context has stopped meanwhile.
    do {
      result = mutex->Wait(kNoLimitStepMs);
    } while (result != 0 && IsRunning(context));
    // After a stop the last wait result is handed over sign-extended, so -1 would become
    // 0xFFFFFFFFFFFFFFFF.
    Acc(context) = result == 0 ? kLockAcquired : static_cast<uint64_t>(static_cast<int64_t>(result));
    return nullptr;
  }
  int64_t remaining = timeout;
  for (;;) {
    // A time-out of 25 waits 10, 10 and 5 ms and then reports 4. A time-out of 0 makes one wait of
    // 0 ms, which still takes a free mutex.
    const int64_t step = remaining < kTimedStepMs ? remaining : kTimedStepMs;
    const int32_t result = mutex->Wait(step);
    if (result == 0) {
      Acc(context) = kLockAcquired;
      return nullptr;
    }
    remaining -= step;
    // Tested before the run state: a context stopped during the last step reports a time-out, one
    // stopped earlier reports the raw wait result.
    if (remaining <= 0) {
      Acc(context) = kLockTimedOut;
      return nullptr;
    }
    if (!IsRunning(context)) {
      Acc(context) = static_cast<uint64_t>(static_cast<int64_t>(result));
      return nullptr;
    }
  }
}

const char16_t* UnlockSystem(Context* context, uint64_t*) {
  if (MSystem::SSharableMutex* mutex = MSystem::g_mutexGlobal) mutex->Release();
  Acc(context) = 0;
  return nullptr;
}

const char16_t* UnlockAllSystem(Context* context, uint64_t*) {
  MSystem::SSharableMutex* mutex = MSystem::g_mutexGlobal;
  Acc(context) = mutex ? static_cast<uint64_t>(static_cast<int64_t>(mutex->UnlockAllShared())) : 0;
  return nullptr;
}

// A leave without an enter does nothing: the section only lets its owner
// leave.
const char16_t* QuickLock(Context*, uint64_t*) {
  if (MSystem::SCriticalSection* section = mutexQuickLock) section->Lock();
  return nullptr;
}

const char16_t* QuickUnlock(Context*, uint64_t*) {
  if (MSystem::SCriticalSection* section = mutexQuickLock) section->Unlock();
  return nullptr;
}

// --- time ---

const char16_t* SleepFrame(Context* context, uint64_t* arguments) {
  context->SleepFrames(static_cast<int64_t>(arguments[0]));
  return nullptr;
}

const char16_t* CurrentMilliSec(Context* context, uint64_t*) {
  Acc(context) = MSystem::GetMillisecondTicks();
  return nullptr;
}

const char16_t* GetPerformanceCounter(Context* context, uint64_t*) {
  Acc(context) = static_cast<uint64_t>(MSystem::GetPerformanceCounter());
  return nullptr;
}

const char16_t* GetPerformanceFrequency(Context* context, uint64_t*) {
  Acc(context) = static_cast<uint64_t>(MSystem::GetPerformanceFrequency());
  return nullptr;
}

// In slices while the context runs: a context stopped before or during
// the call (Terminate, shut-down) must not keep its thread asleep, since
// they wait for that thread.
const char16_t* SleepMilliSec(Context* context, uint64_t* arguments) {
  // Only the low 32 bits count, and they are unsigned: -1 asks for 4294967295 ms, cut short only
  // when the context stops.
  uint32_t remaining = static_cast<uint32_t>(arguments[0]);
  // The loop below skips a zero, so it is passed on here, whatever the run state.
  if (!remaining) MSystem::SleepMilliSec(0);
  while (remaining && IsRunning(context)) {
    // For example, 70 ms is slept as 30, 30 and 10.
    const uint32_t step = remaining < kSleepSliceMs ? remaining : kSleepSliceMs;
    MSystem::SleepMilliSec(step);
    remaining -= step;
  }
  return nullptr;
}

const char16_t* CurrentLocalDate(Context* context, uint64_t* arguments) {
  MSystem::SDateTime now{};
  now.SetCurrentLocalTime();
  if (!WriteRecord(context, arguments[0], &now, sizeof now)) return u"invalid pointer (MSystem::CurrentLocalDate)";
  return nullptr;
}

const char16_t* DifferenceInLocalTime(Context* context, uint64_t* arguments) {
  const uint32_t n = static_cast<uint32_t>(arguments[1]);
  const uint32_t units = n < kZoneNameMost ? n : kZoneNameMost;
  // Zero-filled because all of the units are copied out below: whatever follows the name must be
  // zeros, not stale stack bytes.
  char16_t name[kZoneNameMost] = {};
  const int32_t seconds = MSystem::GetTimeZoneInfo(units ? name : nullptr, units);
  // The buffer must hold all n characters it claims; the name (with its
  // terminator when it fits) is copied into its start.
  if (n) {
    // An address that does not translate only drops the name; the offset is still returned and no
    // error is raised. The product is widened to 64 bits because n = 0x80000000 would otherwise
    // wrap to a size of 0.
    MachineLock lock(context);
    if (uint8_t* at = context->TranslateLocked(OffsetOf(arguments[0]), SegmentOf(arguments[0]), uint64_t{n} * 2))
      std::memcpy(at, name, size_t{units} * 2);
  }
  // Sign-extended, as offsets may be negative: -3600 becomes 0xFFFFFFFFFFFFF1F0.
  Acc(context) = static_cast<uint64_t>(int64_t{seconds});
  return nullptr;
}

// --- memory status and platform ---

const char16_t* GetMemoryStatus(Context* context, uint64_t* arguments) {
  MSystem::MEMORY_STATUS status{};
  MSystem::GetMemoryStatus(&status);
  if (!WriteRecord(context, arguments[0], &status, sizeof status)) return u"invalid pointer (MSystem::GetMemoryStatus)";
  return nullptr;
}

const char16_t* SetMemoryAllocationMode(Context*, uint64_t*) { return nullptr; }

const char16_t* GetPlatformInformation(Context* context, uint64_t* arguments) {
  MSystem::PLATFORM_INFORMATION info{};
  MSystem::GetPlatformInformation(&info);
  uint32_t words[8];
  std::memcpy(words, &info, sizeof words);
  // Overwrites the family found by the platform query, so that the record agrees with
  // GetCPUFamily, which returns 0.
  words[kPlatformWordFamily] = 0;
  VirtualMachine* machine = context->m_pMachine;
  MSystem::SEnvironmentInterface* environment = machine ? machine->GetEnvironment() : nullptr;
  // Bit 0 keeps the word nonzero even when no features are reported. Without an environment or
  // with the compiler disabled, the word stays as the platform query left it.
  if (environment && environment->IsEnabledMirel2JITCompiler())
    words[kPlatformWordJIT] = 1 | ZCSMirel2JIT::GetSupportedFeatures();
  if (!WriteRecord(context, arguments[0], words, sizeof words))
    return u"invalid pointer (MSystem::GetPlatformInformation)";
  return nullptr;
}

const char16_t* GetCPUFamily(Context* context, uint64_t*) {
  Acc(context) = 0;
  return nullptr;
}

const char16_t* GetCPUFeatures(Context* context, uint64_t*) {
  Acc(context) = MSystem::GetCPUFeatures() & kCPUFeatureMask;
  return nullptr;
}

const char16_t* GetLogicalProcessorCount(Context* context, uint64_t*) {
  Acc(context) = MSystem::GetProcessorCount();
  return nullptr;
}

// The standard machine looks the name up over all its modules; the second
// text is not used.
const char16_t* GetModuleExportFunction(Context* context, uint64_t* arguments) {
  std::u16string name;
  VirtualMachine* machine = context->m_pMachine;
  // An unreadable name gives 0 rather than an error text.
  const bool named = machine && ZCSMirel2::ReadVMText(machine, arguments[0], name);
  Acc(context) = named ? machine->FindFunction(name.c_str()) : 0;
  return nullptr;
}

const char16_t* Assert(Context*, uint64_t*) { return nullptr; }

// --- tracing and boxes ---

const char16_t* Trace(Context* context, uint64_t* arguments) {
  VirtualMachine* machine = context->m_pMachine;
  std::u16string format;
  if (!ZCSMirel2::ReadVMText(machine, arguments[0], format)) return nullptr;
  const uint32_t slots = ZCSMirel2::CountArgumentSlots(context, arguments);
  MSystem::SString out;
  // Only a standard machine is handed to the formatter; for another kind it gets null, as the cast
  // would be invalid.
  ZCSMirel2::StandardVM* standard = machine && machine->IsKindOf(&ZCSMirel2::StandardVM::m_RuntimeClass)
                                        ? static_cast<ZCSMirel2::StandardVM*>(machine)
                                        : nullptr;
  // The count includes the format's own slot: 3 slots leave 2 values. The test keeps a count of 0
  // from wrapping to a huge unsigned number.
  VirtualMachine::FormatString(standard, out, format.c_str(), arguments + kTraceFirstSlot,
                               slots > kTraceFirstSlot ? slots - kTraceFirstSlot : 0);
  MSystem::SArray<unsigned char> bytes;
  const unsigned char* ansi = out.ToMultiByte(bytes);
  // The finished text goes in as an argument, not as the format, so a percent sign in it is
  // printed and not interpreted.
  MSystem::Trace("%s", ansi ? reinterpret_cast<const char*>(ansi) : "");
  return nullptr;
}

const char16_t* MessageBox(Context* context, uint64_t* arguments) {
  VirtualMachine* machine = context->m_pMachine;
  std::u16string text, caption;
  ZCSMirel2::ReadVMText(machine, arguments[0], text);
  ZCSMirel2::ReadVMText(machine, arguments[1], caption);
  // The owner: the window object named by the fourth argument, else the
  // main window, else none.
  void* owner = nullptr;
  // Kept apart from the handle: a window object whose handle is null still counts as found, and
  // the main window is not used in its place.
  bool byObject = false;
  if (machine) {
    // Released before the box opens; held until the user answers, it would block other threads
    // that need the machine's lock.
    MachineLock lock(context);
    if (ZCSMirel2::Object* object = machine->GetObject(SegmentOf(arguments[3])))
      if (ZSLObject* part = object->DynamicCast(&MirelGL::MGLAbstractWindow::m_RuntimeClass)) {
        owner = static_cast<MirelGL::MGLAbstractWindow*>(part)->GetWindowHandle();
        byObject = true;
      }
  }
  if (!byObject) owner = MirelGL::MGLAbstractWindow::GetFirstWindowHandle();
  const int32_t answer =
      MSystem::ShowMessageBox(text.c_str(), caption.c_str(), static_cast<int32_t>(arguments[2]), owner);
  Acc(context) = static_cast<uint64_t>(int64_t{answer});
  return nullptr;
}

}  // namespace ZCSMirel2Processor::SystemCall
