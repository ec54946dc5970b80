// The system layer's start-up and shut-down, its process-wide state and
// the small services beside them.
//
// Initialize and Finalize are counted: only the first Initialize (count
// 0 -> 1) and the matching last Finalize (1 -> 0) do work. Both run under
// one start lock for their whole length, so a thread that calls Initialize
// while another is starting the layer returns only once it is up; an
// unmatched Finalize leaves the count at 0.
//
// State before start-up / while up / after shut-down:
//   g_pStdHeap        null / the paged heap (hooks on it) / null (hooks on libc)
//   g_mutexGlobal, g_csmutexGlobal   null / new / deleted, null
//   g_tlsThread, g_tlsStorage        0xFFFFFFFF / allocated / freed, 0xFFFFFFFF
//   g_languageTarget, g_infoPlatform, g_cpu*   zero / filled / unchanged
#pragma once
#include <cstdint>

#include "system/s_date_time.h"
#include "system/s_synchronism.h"

namespace MirelGL {
class MGLAbstractWindow;
}

namespace MSystem {

constexpr uint32_t quillon4_version = 0x40007;
extern const char* const quillon4_version_name;

enum LanguageType : int32_t { LANGUAGE_JAPANESE = 0, LANGUAGE_ENGLISH = 1 };
enum CPU_Family : int32_t { CPU_FAMILY_UNKNOWN = 0 };

struct PLATFORM_INFORMATION {
  uint32_t family;    // always 0
  uint32_t platform;  // 0x1000001 older than XP, 0x1000002 workstation, 0x1000003 server
  uint32_t version;   // major << 16 | minor
  uint32_t word4;     // 32
  uint32_t reserved[4];
};

struct MEMORY_STATUS {
  uint64_t totalPhysical;
  uint64_t availablePhysical;
  uint64_t totalVirtual;
  uint64_t availableVirtual;
};

// The feature bits of g_cpuFeatures.
constexpr uint64_t CPU_FEATURE_MMX = 0x02;
constexpr uint64_t CPU_FEATURE_SSE = 0x08;
constexpr uint64_t CPU_FEATURE_SSE2 = 0x10;
constexpr uint64_t CPU_FEATURE_SSE3 = 0x20;

constexpr uint32_t kNoTlsSlot = 0xFFFFFFFFu;

extern LanguageType g_languageTarget;
extern PLATFORM_INFORMATION g_infoPlatform;
extern CPU_Family g_cpuFamily;
extern uint64_t g_cpuFeatures;
extern uint32_t g_cpuLogicalCount;
extern uint32_t g_tlsThread;
extern uint32_t g_tlsStorage;

void Initialize();
void Finalize();
// The nesting count (for tests and diagnostics).
int32_t GetInitializeCount();

void EnterGlobalCriticalSection();
void LeaveGlobalCriticalSection();

// Milliseconds since start-up (or the last reset), 64-bit: each call adds
// the 32-bit difference to the clock's last reading, so its wrap is
// absorbed. Read under the global lock.
uint64_t GetMillisecondTicks();
void ResetMillisecondTicks();
// Replaces the 32-bit millisecond clock (null restores platform::TickCount);
// for tests.
using MillisecondClock = uint32_t (*)();
void SetMillisecondClock(MillisecondClock clock);
int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();
void SleepMilliSec(uint32_t milliseconds);

// UTC minus local time in seconds; the zone's name goes to the buffer (at
// most length characters, the terminator included when it fits).
int32_t GetTimeZoneInfo(char16_t* name, uint32_t length);

void GetPlatformInformation(PLATFORM_INFORMATION* info);
uint64_t GetCPUFeatures();
uint32_t GetProcessorCount();
void GetMemoryStatus(MEMORY_STATUS* status);
// An address the program itself exports under the name; null when none.
void* GetModuleExportFunction(const char16_t* name);

// Message boxes. Type codes: 0 OK (information), 1 OK/Cancel, 2 Yes/No,
// 3 Yes/No/Cancel, 4 Retry/Cancel, 5 Abort/Retry/Ignore (question icon),
// any other plain OK. Answers: OK 0, Cancel 1, Yes 2, No 3, Retry 4,
// Abort 5, Ignore 6; anything else the box gives is returned unchanged.
int32_t ShowMessageBox(const char16_t* text, const char16_t* caption, int32_t type, void* owner);
// Owner: the window's handle, else the first window of the window list.
int32_t ShowWindowMessageBox(const char16_t* text, const char16_t* caption, int32_t type,
                             MirelGL::MGLAbstractWindow* window);
MirelGL::MGLAbstractWindow* GetFirstWindow();

// Locked operations on a 32-bit variable.
int32_t AtomicXchg(volatile int32_t* p, int32_t v);  // the previous value
int32_t AtomicAdd(volatile int32_t* p, int32_t v);   // the new value
int32_t AtomicSub(volatile int32_t* p, int32_t v);   // the new value
int32_t AtomicAnd(volatile int32_t* p, int32_t v);   // the value afterwards
int32_t AtomicOr(volatile int32_t* p, int32_t v);
int32_t AtomicXor(volatile int32_t* p, int32_t v);

}  // namespace MSystem
