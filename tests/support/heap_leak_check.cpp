#include "support/heap_leak_check.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/clock.h"
#include "platform/program_export.h"
#include "system/s_heap_memory.h"
#include "system/s_system.h"
#include "system/s_thread.h"
#include "zsl/zsl_heap.h"
#include "zsl/zsl_stack_heap.h"

// The program's writable image (relocated read-only data, data, bss), set
// by the linker: vtables and type_info records of the program's own
// classes lie there, so a block whose first word points into it may be an
// object whose class can be named.
extern "C" char __init_array_start[];
extern "C" char _end[];

namespace test_support {
namespace {

// How many blocks a report dumps line by line.
constexpr size_t kDumpedBlocks = 20;

// A block in use, with its first bytes read during the walk (with the
// heap locked: another thread may free the block once the walk is over).
struct Block {
  uintptr_t address;
  uint32_t size;
  unsigned char head[16];
  bool operator<(const Block& other) const {
    return address != other.address ? address < other.address : size < other.size;
  }
  bool operator==(const Block& other) const { return address == other.address && size == other.size; }
};

// A heap: a ZSL heap, or the system layer's paged heap.
struct HeapId {
  bool paged;
  const void* handle;
  bool operator<(const HeapId& other) const {
    return paged != other.paged ? paged < other.paged : handle < other.handle;
  }
};

using Blocks = std::vector<Block>;  // sorted
using Snapshot = std::map<HeapId, Blocks>;

void AddBlock(void* blocks, const void* address, uint32_t size) {
  Block b{reinterpret_cast<uintptr_t>(address), size, {}};
  std::memcpy(b.head, address, std::min<uint32_t>(size, sizeof(b.head)));
  static_cast<Blocks*>(blocks)->push_back(b);
}

// The blocks in use of every ZSL heap that locks (a heap without a lock
// belongs to one thread and is checked when it is destroyed) and of the
// paged heap. The heap list stays locked during the walk, so no heap goes
// meanwhile.
Snapshot Take() {
  Snapshot snapshot;
  zslHeapEnumerateHeaps(
      [](void* context, ZSLHeapHandle heap) {
        if (zslHeapGetCreationFlags(heap) & ZSL_HEAP_NO_LOCK) return;
        Blocks& blocks = (*static_cast<Snapshot*>(context))[HeapId{false, heap}];
        zslHeapEnumerateBlocks(heap, AddBlock, &blocks);
      },
      &snapshot);
  if (MSystem::SHeapMemory* paged = MSystem::g_pStdHeap) {
    Blocks& blocks = snapshot[HeapId{true, paged}];
    paged->ForEachBlock(AddBlock, &blocks);
  }
  for (auto& [heap, blocks] : snapshot) std::sort(blocks.begin(), blocks.end());
  return snapshot;
}

// The blocks of `now` that `before` lacks.
Blocks Added(const Blocks& now, const Blocks* before) {
  if (!before) return now;
  Blocks added;
  std::set_difference(now.begin(), now.end(), before->begin(), before->end(), std::back_inserter(added));
  return added;
}

// In the program's own image, or in a library's (the sanitized build's
// test executables take the engine's classes from its shared library).
bool InImage(uintptr_t address) {
  if ((address & 7) != 0) return false;
  if (address >= reinterpret_cast<uintptr_t>(__init_array_start) + 8 &&
      address + 8 <= reinterpret_cast<uintptr_t>(_end))
    return true;
  return address >= 8 && platform::InWritableImage(reinterpret_cast<const void*>(address - 8), 16);
}

// The block's first word when it is a vtable of the program whose type_info
// record is one of the three kinds of class records; else null. Reads
// words that may lie in a global's red zone, so it is not instrumented.
__attribute__((no_sanitize_address)) const std::type_info* ClassOf(uintptr_t vtable) {
  struct Root {
    virtual ~Root() = default;
  };
  struct Other {
    virtual ~Other() = default;
  };
  struct Single : Root {};
  struct Multiple : Root, Other {};
  static const uintptr_t kRecordKinds[] = {
      *reinterpret_cast<const uintptr_t*>(&typeid(Root)),
      *reinterpret_cast<const uintptr_t*>(&typeid(Single)),
      *reinterpret_cast<const uintptr_t*>(&typeid(Multiple)),
  };
  if (!InImage(vtable)) return nullptr;
  uintptr_t record = reinterpret_cast<const uintptr_t*>(vtable)[-1];
  if (!InImage(record)) return nullptr;
  uintptr_t kind = *reinterpret_cast<const uintptr_t*>(record);
  for (uintptr_t k : kRecordKinds)
    if (kind == k) return reinterpret_cast<const std::type_info*>(record);
  return nullptr;
}

std::string ClassName(const Block& block) {
  if (block.size < sizeof(void*)) return {};
  uintptr_t vtable;
  std::memcpy(&vtable, block.head, sizeof(vtable));
  const std::type_info* type = ClassOf(vtable);
  if (!type) return {};
  int status = 0;
  char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable ? readable : type->name();
  std::free(readable);
  return name;
}

// One line as the heap's own dump writes it, with the class appended.
std::string DumpLine(bool paged, const Block& block) {
  char line[256];
  const unsigned char* bytes = block.head;
  int shown = static_cast<int>(std::min<uint32_t>(block.size, 16));
  int n = paged ? snprintf(line, sizeof(line), "[%016llX] (%08X) ", static_cast<unsigned long long>(block.address),
                           block.size)
                : snprintf(line, sizeof(line), "block %08llXH (%u bytes) :",
                           static_cast<unsigned long long>(block.address), block.size);
  for (int i = 0; i < shown; ++i) n += snprintf(line + n, sizeof(line) - n, " %02X", bytes[i]);
  std::string text = line;
  std::string name = ClassName(block);
  if (!name.empty()) text += "  " + name;
  return text + "\n";
}

std::string HeapName(const HeapId& heap) {
  if (heap.paged) return "the system layer's paged heap";
  char text[64];
  snprintf(text, sizeof(text), "ZSL heap %p", heap.handle);
  std::string name = text;
  if (heap.handle == zslGetGlobalHeap()) name += " (the default heap)";
  return name;
}

// How many blocks of each class (or, for other blocks, each size), then
// the first blocks as the heap's dump shows them.
std::string Report(const HeapId& heap, const Blocks& blocks) {
  std::map<std::pair<std::string, uint32_t>, size_t> kinds;
  for (const Block& b : blocks) ++kinds[{ClassName(b), b.size}];
  std::string text;
  for (const auto& [kind, count] : kinds) {
    const auto& [name, size] = kind;
    text += "  " + std::to_string(count) + " x " + (name.empty() ? "block" : name) + " (" + std::to_string(size) +
            " bytes)\n";
  }
  text += heap.paged ? "" : "ZSL heap dump of these blocks:\n";
  for (size_t i = 0; i < blocks.size() && i < kDumpedBlocks; ++i) text += DumpLine(heap.paged, blocks[i]);
  if (blocks.size() > kDumpedBlocks) text += "  ... and " + std::to_string(blocks.size() - kDumpedBlocks) + " more\n";
  return text;
}

// Pools that the engine keeps for the process, declared kept: each grows
// on first use and its members' blocks (of one class) stay until the
// process ends the pool.
struct KeptPool {
  const char* className;
  int32_t (*count)();
  const char* reason;
};
const KeptPool kKeptPools[] = {
    {"MSystem::SThread", &MSystem::SThread::CountStockWorkers,
     "the stock of parked workers lives until MSystem::Finalize or ReleaseStockThreads"},
};
constexpr size_t kPoolCount = sizeof(kKeptPools) / sizeof(kKeptPools[0]);

void CountPools(int32_t (&counts)[kPoolCount]) {
  for (size_t i = 0; i < kPoolCount; ++i) counts[i] = kKeptPools[i].count();
}

// Takes the blocks of the pools that grew out of `added`, as many per pool
// as it grew by; returns how many were taken.
size_t TakePoolMembers(Blocks& added, const int32_t (&before)[kPoolCount]) {
  size_t taken = 0;
  for (size_t i = 0; i < kPoolCount; ++i) {
    int32_t grown = kKeptPools[i].count() - before[i];
    for (auto b = added.begin(); grown > 0 && b != added.end();) {
      if (ClassName(*b) == kKeptPools[i].className) {
        b = added.erase(b);
        --grown;
        ++taken;
      } else {
        ++b;
      }
    }
  }
  return taken;
}

// How long a check waits for the stock pool to come to rest.
constexpr uint64_t kPoolRestWaitMs = 10000;

// True once every stock worker is parked: none runs a job, starts or
// retires (a worker that retires makes or wakes another one).
bool StockPoolAtRest() {
  MSystem::EnterGlobalCriticalSection();
  const bool rest = MSystem::SThread::m_countStockedThread == MSystem::SThread::CountStockWorkers();
  MSystem::LeaveGlobalCriticalSection();
  return rest;
}

// Stock workers park (or retire) a moment after the loops that used them
// have returned, adding and freeing blocks of the pool meanwhile; the heaps
// and the pool's count are read together only once the pool is at rest.
// Bounded: a job that does not end is the test's own fault, reported as
// whatever it leaves.
void WaitForStockPoolAtRest() {
  const uint64_t start = platform::TickCount64();
  while (!StockPoolAtRest() && platform::TickCount64() - start < kPoolRestWaitMs) platform::Sleep(1);
}

std::string CurrentTestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
}

// The running test declared that it leaves blocks (heaps it destroys in use
// included).
std::atomic<bool> g_keeping{false};

class HeapLeakListener : public ::testing::EmptyTestEventListener {
 public:
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest&) override {
    m_started = true;
    m_baseline = Take();
  }

  void OnTestStart(const ::testing::TestInfo&) override {
    m_keepReason.clear();
    g_keeping = false;
    WaitForStockPoolAtRest();
    CountPools(m_poolsBefore);
    m_before = Take();
    m_stackHeapsBefore = zslStackHeapCountLive();
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    std::string name = std::string(test.test_suite_name()) + "." + test.name();
    WaitForStockPoolAtRest();
    for (auto& [heap, blocks] : Take()) {
      auto old = m_before.find(heap);
      size_t had = old == m_before.end() ? 0 : old->second.size();
      if (blocks.size() <= had) continue;
      size_t grown = blocks.size() - had;
      m_accounted[heap] += grown;
      Blocks added = Added(blocks, old == m_before.end() ? nullptr : &old->second);
      m_accountedBlocks[heap].insert(added.begin(), added.end());
      if (!m_keepReason.empty()) continue;
      size_t pooled = TakePoolMembers(added, m_poolsBefore);
      if (pooled >= grown) continue;
      grown -= pooled;
      ADD_FAILURE() << name << " left " << grown << " more block(s) in use in " << HeapName(heap)
                    << " than it found (a leak of the test or of the code it runs; a test that keeps them on "
                       "purpose says why with QUILLON_TEST_KEEPS_HEAP_BLOCKS). Blocks allocated during the test:\n"
                    << Report(heap, added);
    }
    m_before.clear();
    uint32_t stackHeaps = zslStackHeapCountLive();
    if (stackHeaps > m_stackHeapsBefore && m_keepReason.empty()) {
      ADD_FAILURE() << name << " left " << stackHeaps - m_stackHeapsBefore
                    << " more ZSL stack heap(s) than it found (created and never destroyed).";
    }
  }

  void Keep(const char* why) {
    m_keepReason = why ? why : "";
    g_keeping = true;
  }

  Blocks Unaccounted(const HeapId& heap, const Blocks& blocks) {
    const std::set<Block>& accounted = m_accountedBlocks[heap];
    Blocks rest;
    for (const Block& b : blocks)
      if (!accounted.count(b)) rest.push_back(b);
    return rest;
  }

  // The blocks at the end of the run beyond the baseline, the declared and
  // the reported ones.
  bool Finish() {
    if (!m_started) return true;  // tests listed, or none to run
    bool clean = true;
    Snapshot now = Take();
    for (const auto& [heap, blocks] : now) {
      auto base = m_baseline.find(heap);
      size_t allowed = (base == m_baseline.end() ? 0 : base->second.size()) + m_accounted[heap];
      if (blocks.size() <= allowed) continue;
      clean = false;
      fprintf(stderr,
              "Heap leak check: at the end of the run %s holds %zu block(s) beyond those present before the "
              "first test and those the tests declared or were failed for (threads left running, environment "
              "tear-down, static objects). Blocks allocated since the first test:\n%s",
              HeapName(heap).c_str(), blocks.size() - allowed,
              Report(heap, Unaccounted(heap, Added(blocks, base == m_baseline.end() ? nullptr : &base->second))).c_str());
    }
    return clean;
  }

 private:
  Snapshot m_baseline;                   // blocks before the first test
  std::map<HeapId, size_t> m_accounted;  // added by tests that kept or were failed for them
  std::map<HeapId, std::set<Block>> m_accountedBlocks;
  Snapshot m_before;
  std::string m_keepReason;
  bool m_started = false;
  uint32_t m_stackHeapsBefore = 0;
  int32_t m_poolsBefore[kPoolCount] = {};
};

HeapLeakListener* g_listener = nullptr;
std::mutex g_outsideLock;
bool g_outsideFailure = false;  // a heap destroyed in use outside any test
bool g_finished = false;

// A heap destroyed with blocks in use: a failure of the running test, or
// of the run when no test runs.
void ReportDestroyed(const HeapId& heap, const Blocks& blocks) {
  std::string test = CurrentTestName();
  if (!test.empty() && g_keeping) return;
  std::string text = HeapName(heap) + " was destroyed with " + std::to_string(blocks.size()) +
                     " block(s) in use; they disappear with it:\n" + Report(heap, blocks);
  if (!test.empty()) {
    ADD_FAILURE() << test << ": " << text;
    return;
  }
  std::lock_guard<std::mutex> hold(g_outsideLock);
  fprintf(stderr, "Heap leak check: %s", text.c_str());
  g_outsideFailure = true;
  // Static destructors run after the run's result is settled.
  if (g_finished) std::_Exit(1);
}

void OnZslHeapDestroyed(ZSLHeapHandle heap, uint32_t) {
  Blocks blocks;
  zslHeapEnumerateBlocks(heap, AddBlock, &blocks);
  std::sort(blocks.begin(), blocks.end());
  ReportDestroyed(HeapId{false, heap}, blocks);
}

void OnPagedHeapDestroyed(MSystem::SHeapMemory* heap, size_t) {
  Blocks blocks;
  heap->ForEachBlock(AddBlock, &blocks);
  std::sort(blocks.begin(), blocks.end());
  ReportDestroyed(HeapId{true, heap}, blocks);
}

}  // namespace

void KeepHeapBlocks(const char* why) {
  if (!why || !*why) ADD_FAILURE() << "QUILLON_TEST_KEEPS_HEAP_BLOCKS needs the reason";
  if (g_listener) g_listener->Keep(why);
}

void InstallHeapLeakCheck() {
  // Made now, so that its first use in a test is no leak.
  zslGetGlobalHeap();
  g_listener = new HeapLeakListener;  // owned by GoogleTest
  ::testing::UnitTest::GetInstance()->listeners().Append(g_listener);
  zslHeapHookDestroyInUse(OnZslHeapDestroyed);
  MSystem::SHeapMemory::HookDestroyInUse(OnPagedHeapDestroyed);
}

bool FinishHeapLeakCheck() {
  bool clean = !g_listener || g_listener->Finish();
  std::lock_guard<std::mutex> hold(g_outsideLock);
  g_finished = true;
  return clean && !g_outsideFailure;
}

}  // namespace test_support
