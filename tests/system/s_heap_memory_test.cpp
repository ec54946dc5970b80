#include "system/s_heap_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"
#include "support/debug_capture.h"
#include "support/eventually.h"
#include "system/mgl_abstract_window.h"
#include "system/zsl_stub.h"

namespace s_heap_memory_test {

using MSystem::SHeapMemory;

size_t Page() { return platform::PageSize(); }
size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }
// The usable length of a large request's block.
size_t LargeLength(size_t size) { return RoundUp(RoundUp(size, 16) + 64, Page()) - 40; }

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_heap = SHeapMemory::Create();
    ASSERT_NE(m_heap, nullptr);
  }
  void TearDown() override {
    platform::FailNextCommits(0);
    platform::SetMessageBoxHandler(nullptr, nullptr);
    MSystem::ClearMemoryCallbacks();
    SHeapMemory::Destroy(m_heap);
  }
  SHeapMemory* m_heap = nullptr;
};

TEST_F(HeapTest, OrdinaryAndLargeRequestsMeetAt65456Bytes) {
  ASSERT_EQ(m_heap->GetRegionSize(), Page() >= 0x10000 ? Page() : 0x10000u);
  if (m_heap->GetRegionSize() != 0x10000) GTEST_SKIP() << "pages above 64 KiB";
  struct Case {
    size_t size, length;
    bool large;
  } cases[] = {
      {0, 8, false},
      {1, 8, false},
      {9, 16, false},
      {65456, 65456, false},
      {65457, 65496, true},  // a region of 65,536 bytes with 4 KiB pages
      {65496, LargeLength(65496), true},
      {1 << 20, LargeLength(1 << 20), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    uint64_t before = m_heap->GetCommittedSize();
    void* p = m_heap->Allocate(c.size, SHeapMemory::kQuiet);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(m_heap->GetBlockLength(p), c.length);
    std::memset(p, 0x77, c.length);
    if (c.large) {
      EXPECT_EQ(m_heap->GetCommittedSize() - before, c.length + 40);
    }
    m_heap->Free(p);
    EXPECT_EQ(m_heap->GetBlockLength(p), 0u);
    // A large region goes back at once; an ordinary one stays as the spare.
    EXPECT_EQ(m_heap->GetCommittedSize(), 0x10000u);
  }
  EXPECT_GE(m_heap->GetPeakSize(), 0x10000u + LargeLength(1 << 20) + 40);
  // Beyond 2^28 - 1 units there is no block.
  EXPECT_EQ(m_heap->Allocate(size_t{1} << 31, SHeapMemory::kQuiet), nullptr);
  EXPECT_EQ(m_heap->Allocate(SIZE_MAX, SHeapMemory::kQuiet), nullptr);
  void* kept = m_heap->Allocate(8, 0);
  EXPECT_EQ(m_heap->Reallocate(kept, SIZE_MAX), nullptr);
  EXPECT_EQ(m_heap->GetBlockLength(kept), 8u) << "a failed reallocation keeps the block";
  m_heap->Free(kept);
}

TEST_F(HeapTest, OneEmptyOrdinaryRegionStaysAsTheSpare) {
  void* a = m_heap->Allocate(65456, 0);
  void* b = m_heap->Allocate(65456, 0);  // no room left in a's region
  ASSERT_TRUE(a && b);
  EXPECT_EQ(m_heap->GetCommittedSize(), 2 * 0x10000u);
  m_heap->Free(a);  // kept as the spare
  EXPECT_EQ(m_heap->GetCommittedSize(), 2 * 0x10000u);
  m_heap->Free(b);  // a spare exists: released
  EXPECT_EQ(m_heap->GetCommittedSize(), 0x10000u);
  void* c = m_heap->Allocate(100, 0);  // from the spare
  EXPECT_EQ(m_heap->GetCommittedSize(), 0x10000u);
  EXPECT_EQ(m_heap->GetPeakSize(), 2 * 0x10000u);
  m_heap->Free(c);
}

// Released regions go back to the system's range cache and come out again
// with whatever they held: a heap built in them anew must not depend on
// their contents (headers, free lists and lengths all written afresh).
TEST_F(HeapTest, RegionsReusedFromTheRangeCacheStartClean) {
  if (m_heap->GetRegionSize() != 0x10000) GTEST_SKIP() << "pages above 64 KiB";
  if (platform::GetMemoryCacheState().byteLimit < (size_t{4} << 20)) GTEST_SKIP() << "range cache too small";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Three ordinary regions' worth of varied blocks and a large block,
    // every byte scribbled, then everything freed.
    std::vector<void*> blocks;
    std::mt19937 random(7);
    for (size_t used = 0; used < 3 * 0x10000u;) {
      const size_t size = 8 + random() % 3000;
      void* p = m_heap->Allocate(size, SHeapMemory::kQuiet);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(m_heap->GetBlockLength(p), RoundUp(size, 8));
      std::memset(p, 0xA5 + round, RoundUp(size, 8));
      blocks.push_back(p);
      used += size + 16;
    }
    void* large = m_heap->Allocate(1 << 20, SHeapMemory::kQuiet);
    ASSERT_NE(large, nullptr);
    ASSERT_EQ(m_heap->GetBlockLength(large), LargeLength(1 << 20));
    std::memset(large, 0x5A, LargeLength(1 << 20));
    // Every block still holds its own bytes: no header overlaps a body.
    for (void* p : blocks)
      for (size_t i = 0; i < m_heap->GetBlockLength(p); ++i)
        ASSERT_EQ(static_cast<uint8_t*>(p)[i], 0xA5 + round);
    for (void* p : blocks) m_heap->Free(p);
    m_heap->Free(large);
    EXPECT_EQ(m_heap->GetCommittedSize(), 0x10000u);  // the spare only
    EXPECT_GT(platform::GetMemoryCacheState().ranges, 0u);
  }
}

TEST_F(HeapTest, ReallocateGrowsInPlaceWithinTheRegionOrMoves) {
  void* big = m_heap->Allocate(65400, 0);  // leaves 88 bytes below it
  void* small = m_heap->Allocate(16, 0);   // cut from the top of those
  ASSERT_TRUE(big && small);
  std::memset(small, 0x3C, 16);
  // Smaller: the same block.
  EXPECT_EQ(m_heap->Reallocate(small, 4), small);
  // small's follower is big: it moves inside the region (room below).
  void* moved = m_heap->Reallocate(small, 40);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, small);
  EXPECT_EQ(m_heap->GetBlockLength(small), 0u);
  EXPECT_EQ(static_cast<uint8_t*>(moved)[15], 0x3C);
  EXPECT_EQ(m_heap->GetCommittedSize(), 0x10000u);
  // No room left in the region: another region, first bytes kept.
  std::memset(moved, 0x4D, 40);
  void* away = m_heap->Reallocate(moved, 1000);
  ASSERT_NE(away, nullptr);
  EXPECT_EQ(m_heap->GetCommittedSize(), 2 * 0x10000u);
  EXPECT_EQ(static_cast<uint8_t*>(away)[0], 0x4D);
  EXPECT_EQ(static_cast<uint8_t*>(away)[39], 0x4D);
  EXPECT_EQ(m_heap->GetBlockLength(moved), 0u);
  // Growing in place into the free block after it: 104 + 8 + 1000 bytes.
  void* below = m_heap->Allocate(100, 0);
  ASSERT_LT(below, away);
  m_heap->Free(away);
  EXPECT_EQ(m_heap->Reallocate(below, 1100), below);
  EXPECT_EQ(m_heap->GetBlockLength(below), 1112u);
  m_heap->Free(below);
  m_heap->Free(big);
}

TEST_F(HeapTest, ForeignAndNullBlocksAreIgnored) {
  void* p = m_heap->Allocate(32, 0);
  int local = 0;
  void* foreign = std::malloc(16);
  EXPECT_EQ(m_heap->GetBlockLength(nullptr), 0u);
  EXPECT_EQ(m_heap->GetBlockLength(&local), 0u);
  EXPECT_EQ(m_heap->GetBlockLength(foreign), 0u);
  EXPECT_EQ(m_heap->GetBlockLength(static_cast<char*>(p) + 8), 0u);
  m_heap->Free(nullptr);
  m_heap->Free(&local);
  m_heap->Free(foreign);
  m_heap->Free(static_cast<char*>(p) + 8);
  EXPECT_EQ(m_heap->Reallocate(foreign, 64), nullptr);
  EXPECT_EQ(m_heap->GetBlockLength(p), 32u);
  m_heap->Free(p);
  m_heap->Free(p);  // twice: the block is free, nothing happens
  EXPECT_EQ(m_heap->GetCommittedSize(), 0x10000u);
  std::free(foreign);
  void* fresh = m_heap->Reallocate(nullptr, 24);
  EXPECT_EQ(m_heap->GetBlockLength(fresh), 24u);
  m_heap->Free(fresh);
}

TEST_F(HeapTest, DumpReportsLargeRegionsFirst) {
  void* a = m_heap->Allocate(8, 0);
  void* large = m_heap->Allocate(70000, 0);
  void* b = m_heap->Allocate(16, 0);
  std::memcpy(a, "ordinary", 8);
  std::memcpy(large, "LARGE", 5);
  DebugCapture capture;
  EXPECT_EQ(m_heap->Dump(10), 3);
  std::string text = capture.Text();
  size_t first = text.find("4C 41 52 47 45");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, text.find("ordinary"));
  capture.Clear();
  EXPECT_EQ(m_heap->Dump(1), 1);
  EXPECT_NE(capture.Text().find("LARGE"), std::string::npos);
  EXPECT_EQ(m_heap->Dump(0), 0);
  m_heap->Free(a);
  m_heap->Free(b);
  m_heap->Free(large);
}

// ---- Memory-pressure callbacks and the failure path ----

struct Recorder {
  static std::vector<std::string> calls;
  static void F(uintptr_t v, uintptr_t r) { calls.push_back("f" + std::to_string(v) + "," + std::to_string(r)); }
  static void G(uintptr_t v, uintptr_t r) { calls.push_back("g" + std::to_string(v) + "," + std::to_string(r)); }
  static void H(uintptr_t v, uintptr_t r) { calls.push_back("h" + std::to_string(v) + "," + std::to_string(r)); }
};
std::vector<std::string> Recorder::calls;

TEST(MemoryCallbacks, RemoveTakesEveryEntryWithTheRoutineOrTheValue) {
  MSystem::SCriticalSection global;
  MSystem::g_csmutexGlobal = &global;
  Recorder::calls.clear();
  MSystem::AddMemoryCallback(Recorder::F, 1);
  MSystem::AddMemoryCallback(Recorder::G, 7);
  MSystem::AddMemoryCallback(Recorder::H, 9);
  MSystem::AddMemoryCallback(Recorder::F, 3);
  MSystem::AddMemoryCallback(Recorder::H, 7);
  MSystem::NotifyMemoryCallbacks();
  EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"h7,0", "f3,0", "h9,0", "g7,0", "f1,0"}));
  Recorder::calls.clear();
  MSystem::RemoveMemoryCallback(Recorder::F, 7);
  MSystem::NotifyMemoryCallbacks();
  EXPECT_EQ(Recorder::calls, (std::vector<std::string>{"h9,0"}));
  MSystem::ClearMemoryCallbacks();
  Recorder::calls.clear();
  MSystem::NotifyMemoryCallbacks();
  EXPECT_TRUE(Recorder::calls.empty());
  EXPECT_EQ(global.GetLockCount(), 0);
  MSystem::g_csmutexGlobal = nullptr;
}

// Whether another thread can use the heap now (it cannot while this thread
// holds the heap's lock); waits at most five seconds.
bool HeapFreeForOthers(SHeapMemory* heap) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    heap->Free(heap->Allocate(8, SHeapMemory::kQuiet));
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) platform::Sleep(10);
  bool result = done;
  other.join();  // finishes once the lock is left
  return result;
}

struct PressureProbe {
  static SHeapMemory* heap;
  static void* spare;
  static int calls;
  static bool unlocked;
  static void Callback(uintptr_t, uintptr_t) {
    ++calls;
    unlocked = HeapFreeForOthers(heap);
    heap->Free(spare);  // gives memory back through the heap itself
    spare = nullptr;
  }
};
SHeapMemory* PressureProbe::heap;
void* PressureProbe::spare;
int PressureProbe::calls;
bool PressureProbe::unlocked;

TEST_F(HeapTest, RefusedMemoryCallsBackThenTracesAndFailsQuietly) {
  m_heap->Free(m_heap->Allocate(8, 0));  // slot leaf and index exist
  PressureProbe::heap = m_heap;
  PressureProbe::calls = 0;
  MSystem::AddMemoryCallback(PressureProbe::Callback, 0);
  auto traceLine = [](size_t regionBytes) {
    char line[80];
    snprintf(line, sizeof(line), "Failed to AllocatePage(%d) by thread #%08X\n", static_cast<int>(regionBytes),
             platform::CurrentThreadId32());
    return std::string(line);
  };

  struct Case {
    const char* name;
    int failures;
    size_t size;
    bool succeeds;
    int callbacks;
    bool traced;
  } cases[] = {
      {"large, one refusal", 1, 100000, true, 1, false},
      {"large, two refusals", 2, 100000, false, 1, true},
      {"ordinary, two refusals", 2, 64, false, 1, true},
      {"ordinary, one refusal", 1, 64, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* filler = m_heap->Allocate(65456, 0);  // the ordinary region is full
    PressureProbe::spare = m_heap->Allocate(65456, 0);
    PressureProbe::calls = 0;
    DebugCapture capture;
    platform::FailNextCommits(c.failures);
    void* p = m_heap->Allocate(c.size, SHeapMemory::kQuiet);
    platform::FailNextCommits(0);
    EXPECT_EQ(p != nullptr, c.succeeds);
    EXPECT_EQ(PressureProbe::calls, c.callbacks);
    EXPECT_TRUE(PressureProbe::unlocked);
    size_t regionBytes = c.size > 65456 ? RoundUp(c.size + 64, Page()) : 0x10000;
    EXPECT_EQ(capture.Text(), c.traced ? traceLine(regionBytes) : "");
    m_heap->Free(p);
    m_heap->Free(filler);
    m_heap->Free(PressureProbe::spare);
  }
}

struct BoxScript {
  std::vector<int> answers;
  std::vector<std::string> texts;
  SHeapMemory* heap = nullptr;
  bool unlocked = true;
  std::vector<void*> owners;
  static int Handler(void* owner, const char* text, const char* caption, uint32_t type, void* context) {
    auto* self = static_cast<BoxScript*>(context);
    self->owners.push_back(owner);
    EXPECT_EQ(type, platform::MB_ICONQUESTION | platform::MB_RETRYCANCEL);
    self->texts.push_back(std::string(caption) + ":" + text);
    self->unlocked = self->unlocked && HeapFreeForOthers(self->heap);
    if (self->answers.empty()) return platform::IDCANCEL;
    int answer = self->answers.front();
    self->answers.erase(self->answers.begin());
    return answer;
  }
};

TEST_F(HeapTest, TheBoxOffersRetryAndCancelOutsideTheHeapsLock) {
  void* filler = m_heap->Allocate(65456, 0);
  void* kept = m_heap->Allocate(16, 0);
  size_t keptLength = m_heap->GetBlockLength(kept);
  std::memset(kept, 0x5E, 16);
  BoxScript script;
  script.heap = m_heap;
  platform::SetMessageBoxHandler(BoxScript::Handler, &script);
  DebugCapture capture;

  // Cancel: an ordinary request fails instead of retrying for ever.
  platform::FailNextCommits(1000);
  EXPECT_EQ(m_heap->Allocate(64, 0), nullptr);
  ASSERT_EQ(script.texts.size(), 1u);
  EXPECT_EQ(script.texts[0], std::string("エラー") + ":" + "メモリを確保できませんでした");
  EXPECT_EQ(script.owners, std::vector<void*>{nullptr});  // no window yet
  // Retry, Retry, then the system gives the region.
  script.texts.clear();
  script.answers = {platform::IDRETRY, platform::IDRETRY};
  platform::FailNextCommits(6);
  void* p = m_heap->Allocate(64, 0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(script.texts.size(), 2u);
  m_heap->Free(p);
  // A reallocation whose new block is refused keeps the old block.
  script.texts.clear();
  platform::FailNextCommits(1000);
  EXPECT_EQ(m_heap->Reallocate(kept, 200000), nullptr);
  EXPECT_EQ(script.texts.size(), 1u);
  platform::FailNextCommits(0);
  EXPECT_EQ(m_heap->GetBlockLength(kept), keptLength);
  EXPECT_EQ(static_cast<uint8_t*>(kept)[15], 0x5E);
  EXPECT_TRUE(script.unlocked);
  EXPECT_NE(capture.Text().find("Failed to AllocatePage(65536)"), std::string::npos);
  m_heap->Free(kept);
  m_heap->Free(filler);
}

// The box belongs to the main window: the first of the window list.
TEST_F(HeapTest, TheBoxIsOwnedByTheMainWindow) {
  struct Window : MirelGL::MGLAbstractWindow {
    explicit Window(void* handle) : m_handle(handle) {}
    void* GetWindowHandle() override { return m_handle; }
    void* m_handle;
  };
  int mainHandle = 0, otherHandle = 0;
  BoxScript script;
  script.heap = m_heap;
  platform::SetMessageBoxHandler(BoxScript::Handler, &script);
  DebugCapture capture;
  {
    Window main(&mainHandle), other(&otherHandle);
    main.AddToWindowList();
    other.AddToWindowList();
    platform::FailNextCommits(1000);
    EXPECT_EQ(m_heap->Allocate(100000, 0), nullptr);
    platform::FailNextCommits(0);
  }
  EXPECT_EQ(script.owners, std::vector<void*>{&mainHandle});
}

// ---- The standard heap and the hooks ----

TEST(StdHeap, HooksServeThePagedHeapBetweenInitializeAndFinalize) {
  ASSERT_EQ(MSystem::g_pStdHeap, nullptr);
  EXPECT_EQ(zsl_stub_malloc, &std::malloc);
  MSystem::FinalizeStdHeap();  // nothing to do
  EXPECT_EQ(zsl_stub_free, &std::free);

  MSystem::InitializeStdHeap();
  ASSERT_NE(MSystem::g_pStdHeap, nullptr);
  SHeapMemory* heap = MSystem::g_pStdHeap;
  EXPECT_STREQ(heap->GetClassName(), "MSystem::SHeapMemory");
  EXPECT_EQ(zsl_stub_malloc, &MSystem::HeapMalloc);
  EXPECT_EQ(zsl_stub_relloc, &MSystem::HeapRealloc);
  EXPECT_EQ(zsl_stub_free, &MSystem::HeapFree);
  MSystem::InitializeStdHeap();  // once only
  EXPECT_EQ(MSystem::g_pStdHeap, heap);

  void* p = zsl_stub_relloc(nullptr, 40);
  EXPECT_EQ(heap->GetBlockLength(p), 40u);
  std::memset(p, 1, 40);
  p = zsl_stub_relloc(p, 4000);
  EXPECT_EQ(static_cast<uint8_t*>(p)[39], 1);
  zsl_stub_free(p);
  zsl_stub_free(nullptr);
  void* q = MSystem::HeapMallocQuiet(10);
  EXPECT_EQ(heap->GetBlockLength(q), 16u);
  MSystem::HeapFree(q);

  MSystem::FinalizeStdHeap();
  EXPECT_EQ(MSystem::g_pStdHeap, nullptr);
  EXPECT_EQ(zsl_stub_malloc, &std::malloc);
  EXPECT_EQ(zsl_stub_relloc, &std::realloc);
  EXPECT_EQ(zsl_stub_free, &std::free);
  void* c = zsl_stub_malloc(16);  // the C run time again
  zsl_stub_free(c);
}

TEST(StdHeap, FourThreadsAllocateReallocateAndFree) {
  MSystem::InitializeStdHeap();
  constexpr int kThreads = 4;
  std::atomic<int> errors{0};
  auto work = [&](int seed) {
    std::mt19937 rng(seed);
    struct Live {
      uint8_t* p;
      size_t n;
      uint8_t v;
    };
    std::vector<Live> live;
    auto check = [&](const Live& b) {
      for (size_t i = 0; i < b.n; i += 7)
        if (b.p[i] != b.v) {
          ++errors;
          return;
        }
    };
    for (int step = 0; step < 6000; ++step) {
      unsigned r = rng() % 100;
      size_t n = r < 80 ? rng() % 256 : r < 97 ? 1024 + rng() % 64512 : 65000 + rng() % 100000;
      uint8_t v = static_cast<uint8_t>(rng());
      if (live.size() < 50 && (live.empty() || rng() % 2)) {
        auto* p = static_cast<uint8_t*>(zsl_stub_malloc(n));
        if (!p) {
          ++errors;
          continue;
        }
        std::memset(p, v, n);
        live.push_back({p, n, v});
      } else {
        size_t k = rng() % live.size();
        check(live[k]);
        if (rng() % 3 == 0) {
          auto* p = static_cast<uint8_t*>(zsl_stub_relloc(live[k].p, n));
          if (!p) {
            ++errors;
            continue;
          }
          for (size_t i = 0; i < std::min(n, live[k].n); i += 5)
            if (p[i] != live[k].v) {
              ++errors;
              break;
            }
          std::memset(p, v, n);
          live[k] = {p, n, v};
        } else {
          zsl_stub_free(live[k].p);
          live.erase(live.begin() + k);
        }
      }
    }
    for (const Live& b : live) {
      check(b);
      zsl_stub_free(b.p);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, 100 + i);
  for (auto& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  // Everything was given back: at most the spare region is left.
  EXPECT_LE(MSystem::g_pStdHeap->GetCommittedSize(), MSystem::g_pStdHeap->GetRegionSize());
  EXPECT_EQ(MSystem::g_pStdHeap->Dump(100), 0);
  MSystem::FinalizeStdHeap();
}

// Eight threads hand their blocks to a neighbour, which checks and frees
// them; a ninth finishes with blocks still allocated, a tenth keeps an
// emptied region in its arena while the heap is finalized and ends after
// it. The heap's own counts balance at every step.
TEST(StdHeap, EightThreadsFreeEachOthersBlocksAndLeaveExactCounts) {
  MSystem::InitializeStdHeap();
  SHeapMemory* heap = MSystem::g_pStdHeap;
  const size_t baseline = heap->CountBlocks();
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  constexpr int kPerRound = 120;
  struct Handed {
    uint8_t* p;
    size_t n;
  };
  std::vector<Handed> boxes[kThreads];
  std::atomic<int> arrived{0};
  std::atomic<int> errors{0};
  // Every thread waits until all have reached step `k`.
  auto barrier = [&](int k) {
    arrived.fetch_add(1);
    while (arrived.load() < k * kThreads) std::this_thread::yield();
  };
  auto work = [&](int t) {
    std::mt19937 rng(500 + t);
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kPerRound; ++i) {
        unsigned r = rng() % 100;
        size_t n = r < 85 ? 1 + rng() % 300 : r < 98 ? 1024 + rng() % 30000 : 70000 + rng() % 50000;
        auto* p = static_cast<uint8_t*>(zsl_stub_malloc(n));
        if (!p || heap->GetBlockLength(p) < n) {
          ++errors;
          continue;
        }
        std::memset(p, t + 1, n);
        boxes[t].push_back({p, n});
      }
      barrier(2 * round + 1);
      // The neighbour's blocks, freed here in reverse.
      std::vector<Handed>& theirs = boxes[(t + 1) % kThreads];
      for (auto it = theirs.rbegin(); it != theirs.rend(); ++it) {
        uint8_t want = static_cast<uint8_t>((t + 1) % kThreads + 1);
        if (it->p[0] != want || it->p[it->n - 1] != want) ++errors;
        zsl_stub_free(it->p);
      }
      theirs.clear();
      barrier(2 * round + 2);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  // Counting walks every arena while the threads run.
  for (int i = 0; i < 20; ++i) (void)heap->CountBlocks();
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(heap->CountBlocks(), baseline);
  // The finished threads gave their arenas' spares back.
  EXPECT_LE(heap->GetCommittedSize(), heap->GetRegionSize());

  // A thread that ends with blocks allocated: they stay, counted, until
  // another thread frees them.
  std::vector<void*> left;
  std::thread([&] {
    for (size_t n : {8, 200, 5000, 100000}) left.push_back(zsl_stub_malloc(n));
  }).join();
  EXPECT_EQ(heap->CountBlocks(), baseline + left.size());
  for (void* p : left) zsl_stub_free(p);
  EXPECT_EQ(heap->CountBlocks(), baseline);

  // A thread whose arena holds an emptied region outlives the heap.
  std::atomic<int> stage{0};
  std::thread late([&] {
    zsl_stub_free(zsl_stub_malloc(64));
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_EQ(heap->CountBlocks(), baseline);
  EXPECT_GE(heap->GetCommittedSize(), uint64_t{heap->GetRegionSize()});
  MSystem::FinalizeStdHeap();
  stage = 2;
  late.join();  // its end must not touch the finalized heap
  EXPECT_EQ(MSystem::g_pStdHeap, nullptr);
}

// A second free of a block, or a length asked for it, from another thread
// while the owner's free gives the block's region back to the system: the
// late calls find no block and touch no released memory. With the range
// cache off every returned region is unmapped at once. A large block's
// region goes with its block; two blocks of over half a region each take a
// region apiece, so the second emptied one is released beside the spare.
TEST_F(HeapTest, LateFreesFromOtherThreadsRaceTheirRegionsRelease) {
  const size_t oldLimit = platform::SetMemoryCacheLimit(0);
  struct Case {
    const char* name;
    size_t size;
    int blocks;
  };
  const Case cases[] = {{"large", 200000, 1}, {"ordinary", 40000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<void*> shown[2] = {nullptr, nullptr};
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    auto late = [&] {
      while (!done.load()) {
        for (auto& s : shown) {
          void* p = s.load();
          size_t n = m_heap->GetBlockLength(p);
          if (n != 0 && n < c.size) ++errors;
          m_heap->Free(p);  // steals the owner's block or finds none
        }
      }
    };
    std::thread a(late), b(late);
    const uint64_t end = platform::TickCount64() + 60;
    while (platform::TickCount64() < end) {
      void* own[2] = {nullptr, nullptr};
      for (int i = 0; i < c.blocks; ++i) {
        own[i] = m_heap->Allocate(c.size, SHeapMemory::kQuiet);
        shown[i].store(own[i]);
      }
      for (int i = 0; i < c.blocks; ++i) m_heap->Free(own[i]);
    }
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(m_heap->CountBlocks(), 0u);
    EXPECT_LE(m_heap->GetCommittedSize(), uint64_t{m_heap->GetRegionSize()});
  }
  platform::SetMemoryCacheLimit(oldLimit);
}

// Blocks allocated on one thread are resized on another, across the
// ordinary / large boundary both ways, in place and moved, while a third
// walks, counts and dumps the heap: contents survive, every length is at
// least the size asked for, and the counts come back to zero.
TEST_F(HeapTest, BlocksResizedOnAnotherThreadAcrossTheLargeBoundaryKeepTheirBytes) {
  const size_t sizes[] = {8, 65456, 65457, 24, 200000, 65450, 1000, 70000, 16, 65456};
  constexpr int kPairs = 3;
  constexpr int kBlocks = 40;
  std::atomic<int> errors{0};
  std::atomic<bool> done{false};
  struct Box {
    std::atomic<uint8_t*> p{nullptr};
  };
  std::vector<Box> boxes(kPairs * kBlocks);
  auto fill = [](uint8_t* p, size_t n, uint8_t v) {
    p[0] = v;
    p[n / 2] = v;
    p[n - 1] = v;
  };
  auto producer = [&](int pair) {
    for (int b = 0; b < kBlocks; ++b) {
      auto* p = static_cast<uint8_t*>(m_heap->Allocate(sizes[b % 10], 0));
      if (!p) {
        ++errors;
        continue;
      }
      fill(p, sizes[b % 10], static_cast<uint8_t>(b));
      boxes[pair * kBlocks + b].p.store(p);
    }
  };
  auto consumer = [&](int pair) {
    for (int b = 0; b < kBlocks; ++b) {
      uint8_t* p;
      while (!(p = boxes[pair * kBlocks + b].p.load())) std::this_thread::yield();
      size_t n = sizes[b % 10];
      const uint8_t v = static_cast<uint8_t>(b);
      for (int step = 1; step <= 4; ++step) {
        const size_t to = sizes[(b + 3 * step) % 10];
        auto* q = static_cast<uint8_t*>(m_heap->Reallocate(p, to));
        if (!q || m_heap->GetBlockLength(q) < to) {
          ++errors;
          break;
        }
        // The marks that lie inside both the old and the new length.
        for (size_t at : {size_t{0}, n / 2, n - 1})
          if (at < to && q[at] != v) ++errors;
        fill(q, to, v);
        p = q;
        n = to;
      }
      m_heap->Free(p);
    }
  };
  std::thread walker([&] {
    while (!done.load()) {
      size_t total = 0;
      m_heap->ForEachBlock([](void* t, const void*, uint32_t length) { *static_cast<size_t*>(t) += length; }, &total);
      (void)m_heap->CountBlocks();
      (void)m_heap->Dump(0);
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kPairs; ++i) {
    threads.emplace_back(producer, i);
    threads.emplace_back(consumer, i);
  }
  for (auto& t : threads) t.join();
  done = true;
  walker.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(m_heap->CountBlocks(), 0u);
  EXPECT_EQ(m_heap->Dump(100), 0);
}

// ---- Thread caches ----

class CachedHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_heap = SHeapMemory::Create(SHeapMemory::kThreadCaches);
    ASSERT_NE(m_heap, nullptr);
  }
  void TearDown() override {
    m_heap->FlushThreadCache();
    SHeapMemory::Destroy(m_heap);
  }
  size_t Blocks() { return m_heap->CountBlocks(); }
  SHeapMemory* m_heap = nullptr;
};

// Bodies up to 256 bytes are cached by their length in units; one more
// unit and the block goes back to its region at once.
TEST_F(CachedHeapTest, SizesAtTheCacheEdgesComeFromTheCacheOrTheRegions) {
  if (m_heap->GetRegionSize() != 0x10000) GTEST_SKIP() << "pages above 64 KiB";
  struct Case {
    size_t size, length;
    bool cached;
  } cases[] = {
      {0, 8, true},       {1, 8, true},        {8, 8, true},           {9, 16, true},
      {248, 248, true},   {249, 256, true},    {256, 256, true},       {257, 264, false},
      {1000, 1000, false}, {65456, 65456, false}, {70000, LargeLength(70000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* p = m_heap->Allocate(c.size, SHeapMemory::kQuiet);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m_heap->GetBlockLength(p), c.length);
    std::memset(p, 0x6B, c.length);
    const size_t cachedBefore = m_heap->CountThreadCached();
    m_heap->Free(p);
    EXPECT_EQ(m_heap->CountThreadCached(), cachedBefore + (c.cached ? 1 : 0));
    EXPECT_EQ(m_heap->GetBlockLength(p), 0u);
    EXPECT_EQ(Blocks(), 0u);
    if (c.cached) {
      // The last block cached for a length is the next one handed out.
      EXPECT_EQ(m_heap->Allocate(c.size, 0), p);
      EXPECT_EQ(m_heap->GetBlockLength(p), c.length);
      m_heap->Free(p);
    }
  }
  m_heap->FlushThreadCache();
  EXPECT_EQ(m_heap->CountThreadCached(), 0u);
  EXPECT_EQ(m_heap->GetCommittedSize(), 0x10000u);  // the spare only
}

// A cached block is free to every count and query, though its region's
// area still holds it; a flush gives it back for good.
TEST_F(CachedHeapTest, CachedBlocksCountAsFreeEverywhere) {
  void* kept = m_heap->Allocate(300, 0);
  std::memcpy(kept, "kept", 4);
  std::vector<void*> small;
  for (int i = 0; i < 20; ++i) small.push_back(m_heap->Allocate(24, 0));
  EXPECT_EQ(Blocks(), 21u);
  const size_t cachedBefore = m_heap->CountThreadCached();
  for (void* p : small) m_heap->Free(p);
  EXPECT_EQ(m_heap->CountThreadCached(), cachedBefore + small.size());
  EXPECT_EQ(Blocks(), 1u);
  std::vector<const void*> seen;
  m_heap->ForEachBlock([](void* v, const void* body, uint32_t) { static_cast<std::vector<const void*>*>(v)->push_back(body); },
                       &seen);
  EXPECT_EQ(seen, std::vector<const void*>{kept});
  DebugCapture capture;
  EXPECT_EQ(m_heap->Dump(100), 1);
  EXPECT_NE(capture.Text().find("6B 65 70 74"), std::string::npos);
  for (void* p : small) {
    EXPECT_EQ(m_heap->GetBlockLength(p), 0u);
    EXPECT_EQ(m_heap->Reallocate(p, 8), nullptr);
    m_heap->Free(p);  // a second free of a cached block is ignored
  }
  EXPECT_EQ(m_heap->CountThreadCached(), cachedBefore + small.size());
  EXPECT_EQ(Blocks(), 1u);
  m_heap->FlushThreadCache();
  EXPECT_EQ(m_heap->CountThreadCached(), 0u);
  EXPECT_EQ(Blocks(), 1u);
  m_heap->Free(kept);
  EXPECT_EQ(Blocks(), 0u);
  EXPECT_EQ(m_heap->GetCommittedSize(), uint64_t{m_heap->GetRegionSize()});
}

// Many blocks of one length freed at once: the cache keeps at most its
// depth and gives the rest back in batches.
TEST_F(CachedHeapTest, AFullCacheGivesBlocksBackInBatches) {
  std::vector<void*> blocks;
  for (int i = 0; i < 300; ++i) blocks.push_back(m_heap->Allocate(16, 0));
  for (void* p : blocks) {
    m_heap->Free(p);
    ASSERT_LE(m_heap->CountThreadCached(), size_t{SHeapMemory::kCacheDepth});
  }
  EXPECT_GT(m_heap->CountThreadCached(), size_t{SHeapMemory::kCacheDepth - SHeapMemory::kCacheFlush});
  EXPECT_EQ(Blocks(), 0u);
  m_heap->FlushThreadCache();
  EXPECT_EQ(m_heap->GetCommittedSize(), uint64_t{m_heap->GetRegionSize()});
}

// Blocks made on one thread and freed on another (or on this one), of
// every cached length: each goes through the freeing thread's cache back
// to its own region, and a thread that ends with a full cache gives it all
// back. The counts come back to zero and no region but the spare is left.
TEST_F(CachedHeapTest, BlocksFreedOnAnotherThreadGoBackWhenItsCacheFlushes) {
  const size_t oldLimit = platform::SetMemoryCacheLimit(0);
  struct Case {
    const char* name;
    bool freedHere;  // on this thread, else on a second thread that ends
  } cases[] = {{"another thread", false}, {"this thread", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Made {
      uint8_t* p;
      size_t n;
    };
    std::vector<Made> made;
    std::thread maker([&] {
      for (int i = 0; i < 600; ++i) {
        size_t n = 1 + (i * 37) % SHeapMemory::kCachedBytes;
        auto* p = static_cast<uint8_t*>(m_heap->Allocate(n, 0));
        if (!p) continue;
        std::memset(p, static_cast<uint8_t>(i), n);
        made.push_back({p, n});
      }
      // Some freed by the maker itself: its cache fills and flushes too.
      for (int i = 0; i < 40; ++i) {
        m_heap->Free(made.back().p);
        made.pop_back();
      }
    });
    maker.join();
    ASSERT_EQ(made.size(), 560u);
    EXPECT_EQ(Blocks(), made.size());
    int errors = 0;
    auto freeAll = [&] {
      for (size_t i = 0; i < made.size(); ++i) {
        const Made& m = made[i];
        if (m.p[0] != static_cast<uint8_t>(i) || m.p[m.n - 1] != static_cast<uint8_t>(i)) ++errors;
        m_heap->Free(m.p);
      }
      // Freed blocks are handed out again from the cache.
      void* again = m_heap->Allocate(made.back().n, 0);
      if (m_heap->GetBlockLength(again) < made.back().n) ++errors;
      m_heap->Free(again);
    };
    if (c.freedHere) {
      freeAll();
      EXPECT_GT(m_heap->CountThreadCached(), 0u);
      EXPECT_EQ(Blocks(), 0u);
      m_heap->FlushThreadCache();
    } else {
      std::thread(freeAll).join();
      EXPECT_EQ(m_heap->CountThreadCached(), 0u);
    }
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(Blocks(), 0u);
    EXPECT_LE(m_heap->GetCommittedSize(), uint64_t{m_heap->GetRegionSize()});
  }
  platform::SetMemoryCacheLimit(oldLimit);
}

// A heap destroyed while another thread's cache holds blocks of it: that
// thread's cache forgets them without touching the released regions
// (unmapped at once with the range cache off) and serves the next heap.
TEST(CachedHeap, ACacheOfADestroyedHeapIsForgottenUntouched) {
  const size_t oldLimit = platform::SetMemoryCacheLimit(0);
  SHeapMemory* first = SHeapMemory::Create(SHeapMemory::kThreadCaches);
  ASSERT_NE(first, nullptr);
  std::atomic<SHeapMemory*> next{nullptr};
  std::atomic<int> stage{0};
  std::atomic<size_t> cachedInFirst{0};
  std::atomic<int> errors{0};
  std::thread user([&] {
    std::vector<void*> blocks;
    for (size_t n = 8; n <= 256; n += 8) blocks.push_back(first->Allocate(n, 0));
    for (void* p : blocks) first->Free(p);
    cachedInFirst = first->CountThreadCached();
    stage = 1;
    while (!next.load()) std::this_thread::yield();
    SHeapMemory* heap = next.load();
    for (size_t n = 8; n <= 256; n += 8) {
      void* p = heap->Allocate(n, 0);
      if (!p || heap->GetBlockLength(p) < n) ++errors;
      std::memset(p, 0x42, n);
      heap->Free(p);
    }
    if (heap->CountThreadCached() == 0) ++errors;
    stage = 2;
    while (stage.load() != 3) std::this_thread::yield();
  });
  ASSERT_TRUE(test_support::Eventually("the user's cache holds blocks", [&] { return stage.load() == 1; }));
  EXPECT_GE(cachedInFirst.load(), 32u);
  EXPECT_EQ(first->CountBlocks(), 0u);
  SHeapMemory::Destroy(first);
  SHeapMemory* second = SHeapMemory::Create(SHeapMemory::kThreadCaches);
  ASSERT_NE(second, nullptr);
  next = second;
  ASSERT_TRUE(test_support::Eventually("the user allocates from the next heap", [&] { return stage.load() == 2; }));
  EXPECT_EQ(second->CountBlocks(), 0u);
  stage = 3;
  user.join();  // its end flushes into the live heap
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(second->CountBlocks(), 0u);
  EXPECT_LE(second->GetCommittedSize(), uint64_t{second->GetRegionSize()});
  SHeapMemory::Destroy(second);
  platform::SetMemoryCacheLimit(oldLimit);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(HeapTest, AddressSanitizerReportsReadsOfFreedBodiesAndHeaders) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Blocks are cut from the top of the free space: the second lies below.
  auto* high = static_cast<volatile uint8_t*>(m_heap->Allocate(64, 0));
  auto* low = static_cast<volatile uint8_t*>(m_heap->Allocate(64, 0));
  ASSERT_EQ(low + 72, high);
  low[63] = 1;  // inside: fine
  EXPECT_DEATH((void)low[64], "use-after-poison");  // the next block's header
  m_heap->Free(const_cast<uint8_t*>(high));
  EXPECT_DEATH((void)high[0], "use-after-poison");
  EXPECT_DEATH((void)high[-8], "use-after-poison");
  m_heap->Free(const_cast<uint8_t*>(low));
}
#endif

}  // namespace
