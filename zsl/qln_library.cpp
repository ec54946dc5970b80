// Library state:
//   s_tlsIndex    thread-local slot of the task records; QLN_NO_TLS_SLOT
//                 while the library is closed.
//   s_nesting     library nesting count, >= 0.
//   s_imageHeap   the image heap, or null.
//   s_startLock   held for the whole of a start or a close, so a caller
//                 never sees a half-started library.
// Task record (one per registered thread, on the default heap, found in the
// slot): {nesting >= 0, task context or null}. Only its own thread touches
// it.
#include "zsl/qln_library.h"

#include <atomic>

#include "platform/atomic.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/fault_report.h"
#include "platform/lock.h"
#include "platform/thread_local.h"
#include "zsl/qln_cosine_tables.h"
#include "zsl/qln_exception_filter_hook.h"
#include "zsl/qln_vector_math.h"
#include "zsl/zsl_processor.h"

static_assert(QLN_NO_TLS_SLOT == platform::kTlsOutOfIndexes, "a failed slot allocation reads as no slot");

namespace {

struct QLNTaskRecord {
  volatile int32_t nesting;
  QLNTaskContext* context;
};

std::atomic<uint32_t> s_tlsIndex{QLN_NO_TLS_SLOT};
volatile int32_t s_nesting = 0;
std::atomic<ZSLHeapHandle> s_imageHeap{nullptr};
// Zero, its free state, from the start; its constructor only stores zeros
// again, so a start from another static initialiser is safe either way.
platform::RecursiveLock s_startLock;

using StartGuard = platform::LockGuard<platform::RecursiveLock>;

QLNTaskRecord* FindTaskRecord(uint32_t slot) { return static_cast<QLNTaskRecord*>(platform::TlsGetValue(slot)); }

// The calling thread's record, made (not yet counted) when it has none;
// null when it cannot be allocated.
QLNTaskRecord* FindOrCreateTaskRecord(uint32_t slot) {
  if (QLNTaskRecord* record = FindTaskRecord(slot)) return record;
  auto* record = static_cast<QLNTaskRecord*>(zslHeapAllocate(nullptr, sizeof(QLNTaskRecord), 0));
  if (!record) return nullptr;
  record->nesting = 0;
  record->context = nullptr;
  if (!platform::TlsSetValue(slot, record)) {
    zslHeapFree(nullptr, record, 0);
    return nullptr;
  }
  return record;
}

void ReportAndDestroyHeaps(void* imageHeap) {
  zslFreeGlobalHeap();  // reports the default heap's blocks; it lives on
  if (auto image = static_cast<ZSLHeapHandle>(imageHeap)) {
    zslHeapDump(image, 100);
    zslHeapDestroy(image);
  }
}

}  // namespace

uint32_t qlnGetLibraryVersion() { return QLN_LIBRARY_VERSION; }

void qlnInitializeLibrary() {
  StartGuard guard(s_startLock);
  if (s_tlsIndex.load() == QLN_NO_TLS_SLOT) s_tlsIndex.store(platform::TlsAlloc());
  if (platform::InterlockedIncrement(&s_nesting) != 1) return;

  qlnDetectProcessor(0);
  qlnResetFPU();
  qlnInitCosineTables();
  qlnInitVectorMath();
  zslGetGlobalHeap();  // makes the default heap when there is none
  s_imageHeap.store(zslHeapCreate(0, 0, ZSL_HEAP_ZERO_FILL, nullptr));
  qlnInitializeTask();
  platform::RequestTimerResolution(1);
}

void qlnCloseLibrary() {
  StartGuard guard(s_startLock);
  if (platform::AtomicLoad(&s_nesting) <= 0) return;
  if (platform::InterlockedDecrement(&s_nesting) != 0) return;

  qlnCloseTask();
  uint32_t slot = s_tlsIndex.exchange(QLN_NO_TLS_SLOT);
  if (slot != QLN_NO_TLS_SLOT) platform::TlsFree(slot);

  // A broken heap must not stop the close: a fault while walking the heaps
  // ends the report, and the image heap is given up.
  ZSLHeapHandle image = s_imageHeap.exchange(nullptr);
  if (!platform::RunFaultGuarded(ReportAndDestroyHeaps, image))
    platform::DebugOutput("qlnCloseLibrary 内で例外エラーが発生しました。\n");
}

void qlnInitializeTask() {
  uint32_t slot = s_tlsIndex.load();
  if (slot == QLN_NO_TLS_SLOT) return;
  QLNTaskRecord* record = FindOrCreateTaskRecord(slot);
  if (!record) return;
  if (platform::InterlockedIncrement(&record->nesting) != 1) return;
  qlnResetFPU();
  qlnInstallUnhandledExceptionFilter();
}

void qlnCloseTask() {
  uint32_t slot = s_tlsIndex.load();
  if (slot == QLN_NO_TLS_SLOT) return;
  QLNTaskRecord* record = FindTaskRecord(slot);
  if (!record || record->nesting <= 0) return;
  if (platform::InterlockedDecrement(&record->nesting) != 0) return;
  if (QLNTaskContext* context = record->context) context->pfnRelease(context);
  zslHeapFree(nullptr, record, 0);
  platform::TlsSetValue(slot, nullptr);
}

QLNTaskContext* qlnGetTaskContext() {
  if (s_tlsIndex.load() == QLN_NO_TLS_SLOT) qlnInitializeLibrary();
  uint32_t slot = s_tlsIndex.load();
  if (slot == QLN_NO_TLS_SLOT) return nullptr;
  QLNTaskRecord* record = FindOrCreateTaskRecord(slot);
  if (!record) return nullptr;
  if (!record->context) record->context = qlnCreateTaskContext();
  return record->context;
}

ZSLHeapHandle qlnGetImageGlobalHeap() {
  ZSLHeapHandle heap = s_imageHeap.load();
  if (heap) return heap;
  ZSLHeapHandle made = zslHeapCreate(0, 0, ZSL_HEAP_ZERO_FILL, nullptr);
  if (!made) return nullptr;
  // Another thread may have made one meanwhile; keep the first.
  if (s_imageHeap.compare_exchange_strong(heap, made)) return made;
  zslHeapDestroy(made);
  return heap;
}

void qlnEnableProcessorType(uint32_t flags) {
  qlnDetectProcessor(flags);
  qlnInitVectorMath();
}

uint32_t qlnDisableProcessorType(uint32_t flags) {
  qlnClearProcessorType(flags);
  qlnInitVectorMath();
  return ~flags;
}

uint32_t qlnGetEnabledProcessorType() { return g_qlnProcessorFlags; }

QLNLibraryState qlnGetLibraryState() {
  QLNLibraryState state{};
  state.nesting = platform::AtomicLoad(&s_nesting);
  state.tlsIndex = s_tlsIndex.load();
  state.imageHeap = s_imageHeap.load();
  state.taskNesting = -1;
  if (state.tlsIndex != QLN_NO_TLS_SLOT) {
    if (QLNTaskRecord* record = FindTaskRecord(state.tlsIndex)) {
      state.taskNesting = record->nesting;
      state.taskContext = record->context;
    }
  }
  return state;
}
