// The functions of the system-call table (qlncs_mirel2_processor.cpp).
//
// Each is a naked function: it gets the calling context and its argument
// slots (argument i at arguments[i], at least kNakedArgumentSlots of them
// readable), writes its result into acc and returns null, or returns the
// text of an exception. Rows documented "acc unchanged" leave r0 alone.
//
// Machine addresses are translated under the machine's lock, which stays
// held while the memory is used: a block that another thread releases is
// taken out of the machine under that lock, so it cannot go away in the
// middle of a copy. Texts are read only up to the end of their block.
// Variable argument lists end where the stack block ends
// (CountArgumentSlots): further arguments format as 0 and "(null)".
#pragma once
#include <cstdint>

namespace ZCSMirel2Processor {

class Context;

namespace SystemCall {

// --- memory, formatting, objects, exceptions (qlncs_system_calls.cpp)
const char16_t* MemMove(Context* context, uint64_t* arguments);
const char16_t* MemSet(Context* context, uint64_t* arguments);
const char16_t* Malloc(Context* context, uint64_t* arguments);
const char16_t* SharedMalloc(Context* context, uint64_t* arguments);
const char16_t* Realloc(Context* context, uint64_t* arguments);
const char16_t* Free(Context* context, uint64_t* arguments);
const char16_t* SPrintF(Context* context, uint64_t* arguments);
const char16_t* VSPrintF(Context* context, uint64_t* arguments);
const char16_t* ObjectNew(Context* context, uint64_t* arguments);
const char16_t* ObjectSharedNew(Context* context, uint64_t* arguments);
const char16_t* ObjectDelete(Context* context, uint64_t* arguments);
const char16_t* ThrowException(Context* context, uint64_t* arguments);

// --- mathematics and atomics (qlncs_system_calls.cpp)
const char16_t* FAbs(Context* context, uint64_t* arguments);
const char16_t* Log(Context* context, uint64_t* arguments);
const char16_t* Log10(Context* context, uint64_t* arguments);
const char16_t* Pow(Context* context, uint64_t* arguments);
const char16_t* Sqrt(Context* context, uint64_t* arguments);
const char16_t* Sin(Context* context, uint64_t* arguments);
const char16_t* Cos(Context* context, uint64_t* arguments);
const char16_t* Tan(Context* context, uint64_t* arguments);
const char16_t* ASin(Context* context, uint64_t* arguments);
const char16_t* ACos(Context* context, uint64_t* arguments);
const char16_t* ATan(Context* context, uint64_t* arguments);
const char16_t* ATan2(Context* context, uint64_t* arguments);
const char16_t* Round(Context* context, uint64_t* arguments);
const char16_t* Floor(Context* context, uint64_t* arguments);
const char16_t* AtomicXchg(Context* context, uint64_t* arguments);
const char16_t* AtomicAdd(Context* context, uint64_t* arguments);
const char16_t* AtomicSub(Context* context, uint64_t* arguments);
const char16_t* AtomicOr(Context* context, uint64_t* arguments);
const char16_t* AtomicAnd(Context* context, uint64_t* arguments);
const char16_t* AtomicXor(Context* context, uint64_t* arguments);

// --- locks, time, platform, tracing, boxes (qlncs_system_calls_host.cpp)
const char16_t* LockSystem(Context* context, uint64_t* arguments);
const char16_t* UnlockSystem(Context* context, uint64_t* arguments);
const char16_t* UnlockAllSystem(Context* context, uint64_t* arguments);
const char16_t* QuickLock(Context* context, uint64_t* arguments);
const char16_t* QuickUnlock(Context* context, uint64_t* arguments);
const char16_t* SleepFrame(Context* context, uint64_t* arguments);
const char16_t* GetMemoryStatus(Context* context, uint64_t* arguments);
const char16_t* SetMemoryAllocationMode(Context* context, uint64_t* arguments);
const char16_t* CurrentMilliSec(Context* context, uint64_t* arguments);
const char16_t* GetPerformanceCounter(Context* context, uint64_t* arguments);
const char16_t* GetPerformanceFrequency(Context* context, uint64_t* arguments);
const char16_t* SleepMilliSec(Context* context, uint64_t* arguments);
const char16_t* CurrentLocalDate(Context* context, uint64_t* arguments);
const char16_t* DifferenceInLocalTime(Context* context, uint64_t* arguments);
const char16_t* GetPlatformInformation(Context* context, uint64_t* arguments);
const char16_t* GetCPUFamily(Context* context, uint64_t* arguments);
const char16_t* GetCPUFeatures(Context* context, uint64_t* arguments);
const char16_t* GetLogicalProcessorCount(Context* context, uint64_t* arguments);
const char16_t* GetModuleExportFunction(Context* context, uint64_t* arguments);
const char16_t* Assert(Context* context, uint64_t* arguments);
const char16_t* Trace(Context* context, uint64_t* arguments);
const char16_t* MessageBox(Context* context, uint64_t* arguments);

}  // namespace SystemCall
}  // namespace ZCSMirel2Processor
