/*
 * Brings the process-wide state up and down by a nesting count and keeps a 64-bit millisecond
 * count. The outermost start readies the heap first, then fills the language and processor
 * globals, creates the locks and thread slots, and runs the internet steps last. Shut-down runs
 * its closing steps while the locks and slots still exist, then gives those up, and the heap at
 * the very end. The tick functions share the clock variables under g_csmutexGlobal, so that lock
 * is created before start-up resets the ticks.
 */
#include "system/s_system.h"

#include <cstdlib>

#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/system_info.h"
#include "platform/thread_local.h"
#include "system/s_critical_section.h"
#include "system/s_dependent_notification.h"
#include "system/s_heap_memory.h"
#include "system/s_system_steps.h"
#include "system/s_trace.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_codepage.h"

namespace MSystem {

const char* const quillon4_version_name = "Quillon 4.07";

LanguageType g_languageTarget = LANGUAGE_JAPANESE;
PLATFORM_INFORMATION g_infoPlatform = {};
CPU_Family g_cpuFamily = CPU_FAMILY_UNKNOWN;
uint64_t g_cpuFeatures = 0;
uint32_t g_cpuLogicalCount = 0;
uint32_t g_tlsThread = kNoTlsSlot;
uint32_t g_tlsStorage = kNoTlsSlot;

namespace {

// Held for the whole of a start or a close; zero (free) from the start.
platform::RecursiveLock s_startLock;
using StartGuard = platform::LockGuard<platform::RecursiveLock>;
// Changed only under s_startLock; the atomic access lets GetInitializeCount read it without taking
// that lock.
int32_t s_nesting = 0;

// The millisecond clock: base is the 32-bit clock's last reading, total
// the milliseconds counted up to it. Under g_csmutexGlobal.
MillisecondClock s_clock = nullptr;
uint32_t s_clockBase = 0;
uint64_t s_clockTotal = 0;

uint32_t ReadClock() { return s_clock ? s_clock() : platform::TickCount(); }

void TraceStartTime() {
  char16_t zone[32];
  // Nine hours east of UTC, the call gives -32400 seconds, so the offset is 540 minutes and prints
  // as +09:00.
  int32_t offsetMinutes = -GetTimeZoneInfo(zone, 32) / 60;  // east of UTC
  // A name that fills all 32 units comes back without a terminator, and the counting loop below
  // needs one.
  zone[31] = 0;
  int32_t zoneLength = 0;
  while (zone[zoneLength]) ++zoneLength;
  char zoneAnsi[64];
  int32_t n = zslConvertWideToSJIS(zone, zoneLength, zoneAnsi, sizeof zoneAnsi - 1);
  zoneAnsi[n < 0 ? 0 : n] = '\0';
  SDateTime now;
  now.SetCurrentLocalTime();
  ReportTrace("current time: %04d/%02d/%02d %02d:%02d:%02d %s %+03d:%02d\n", now.year, now.month, now.day, now.hour,
              now.minute, now.second, zoneAnsi, offsetMinutes / 60, std::abs(offsetMinutes) % 60);
}

}  // namespace

int32_t GetInitializeCount() { return __atomic_load_n(&s_nesting, __ATOMIC_ACQUIRE); }

void Initialize() {
  StartGuard guard(s_startLock);
  // The lock is recursive, so a nested call on the starting thread gets as far as this test and
  // returns instead of deadlocking.
  if (__atomic_add_fetch(&s_nesting, 1, __ATOMIC_SEQ_CST) != 1) return;

  ReportTrace("MSystem::Initialize (%s)\n", quillon4_version_name);
  // COM has no counterpart here.
  if (!g_pStdHeap) InitializeStdHeap();
  // Nor has Winsock's start-up.
  TraceStartTime();

  uint16_t language = platform::UserLanguageId();
  ReportTrace("Language ID: %04X\n", language);
  // Only the low seven bits are compared: 0x0411 gives 0x11 and selects Japanese, 0x0409 gives
  // 0x09 and selects English.
  if ((language & 0x7F) == 0x11) {
    ReportTrace(" Japanese mode\n");
    g_languageTarget = LANGUAGE_JAPANESE;
  } else {
    ReportTrace(" English mode\n");
    g_languageTarget = LANGUAGE_ENGLISH;
  }

  GetPlatformInformation(&g_infoPlatform);
  g_cpuFamily = CPU_FAMILY_UNKNOWN;
  g_cpuFeatures = GetCPUFeatures();
  g_cpuLogicalCount = GetProcessorCount();
  ReportTrace("CPU family: %d\n", static_cast<int>(g_cpuFamily));
  ReportTrace("CPU features: 0x%08x\n", static_cast<unsigned>(g_cpuFeatures & 0xFFFFFFFFu));
  ReportTrace("logical processors: %d\n", static_cast<int>(g_cpuLogicalCount));

  MEMORY_STATUS memory;
  GetMemoryStatus(&memory);
  ReportTrace("system memory info;\n");
  ReportTrace("  total physical: %d [MB]\n", static_cast<int>(memory.totalPhysical >> 20));
  ReportTrace("  avail physical: %d [MB]\n", static_cast<int>(memory.availablePhysical >> 20));
  ReportTrace("  total virtual: %d [MB]\n", static_cast<int>(memory.totalVirtual >> 20));
  ReportTrace("  avail virtual: %d [MB]\n", static_cast<int>(memory.availableVirtual >> 20));

  g_mutexGlobal = new SSharableMutex;
  if (g_mutexGlobal) {
    g_mutexGlobal->Close();
    g_mutexGlobal->Create();
  }
  g_csmutexGlobal = new SCriticalSection;
  g_tlsThread = platform::TlsAlloc();
  g_tlsStorage = platform::TlsAlloc();
  // Takes g_csmutexGlobal, hence its place after the lock's creation.
  ResetMillisecondTicks();
  platform::RequestTimerResolution(1);

  OpenDefaultInternetSession();
  InstallDefaultURLOpener();
  RegisterDefaultSchemes();
}

void Finalize() {
  StartGuard guard(s_startLock);
  // An unmatched Finalize leaves the count at 0, so start-up still works.
  if (__atomic_load_n(&s_nesting, __ATOMIC_ACQUIRE) <= 0) return;
  if (__atomic_sub_fetch(&s_nesting, 1, __ATOMIC_SEQ_CST) != 0) return;

  ReportTrace("MSystem::Finalize\n");
  g_dnsLibServ.CloseDependents();
  RetireStockWorkers();
  ClearMemoryCallbacks();
  DeleteDefaultInternetSession();
  ClearDefaultSettings();
  RemoveDefaultOpeners();
  ClearMemoryCallbacks();

  delete g_mutexGlobal;
  delete g_csmutexGlobal;
  // Null pointers turn the Enter and Leave functions below back into no-ops.
  g_mutexGlobal = nullptr;
  g_csmutexGlobal = nullptr;

  // Has to come before the slots are freed, because the table is reached through g_tlsStorage.
  FreeThreadNamedObjects();
  if (g_tlsThread != kNoTlsSlot) platform::TlsFree(g_tlsThread);
  if (g_tlsStorage != kNoTlsSlot) platform::TlsFree(g_tlsStorage);
  g_tlsThread = kNoTlsSlot;
  g_tlsStorage = kNoTlsSlot;

  FinalizeStdHeap();
}

// Does nothing while the layer is down, so an Enter and its Leave must fall on the same side of
// Initialize and Finalize.
void EnterGlobalCriticalSection() {
  if (g_csmutexGlobal) g_csmutexGlobal->Lock();
}

void LeaveGlobalCriticalSection() {
  if (g_csmutexGlobal) g_csmutexGlobal->Unlock();
}

uint64_t GetMillisecondTicks() {
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  uint32_t now = ReadClock();
  // Unsigned subtraction carries across the wrap: from base 0xFFFFFFF0 to now 0x10 it adds 0x20,
  // or 32 ms. A gap of 2^32 ms (about 49 days) or more between calls loses whole wraps.
  s_clockTotal += static_cast<uint32_t>(now - s_clockBase);
  s_clockBase = now;
  return s_clockTotal;
}

void ResetMillisecondTicks() {
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  s_clockBase = ReadClock();
  s_clockTotal = 0;
}

void SetMillisecondClock(MillisecondClock clock) {
  SCriticalSection::AutoLock lock(g_csmutexGlobal);
  s_clock = clock;
  // Rebasing on the new clock keeps the total from jumping by the difference between the two
  // clocks; time since the last reading of the old one is not counted.
  s_clockBase = ReadClock();
}

int64_t GetPerformanceCounter() { return platform::PerformanceCounter(); }
int64_t GetPerformanceFrequency() { return platform::PerformanceFrequency(); }
void SleepMilliSec(uint32_t milliseconds) { platform::Sleep(milliseconds); }

}  // namespace MSystem
