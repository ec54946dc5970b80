#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/virtual_memory.h"
#include "support/debug_capture.h"
#include "support/heap_leak_check.h"
#include "support/utf8.h"
#include "zsl/qln_library.h"
#include "zsl/qln_task_context.h"
#include "zsl/qln_vector_math.h"
#include "zsl/zsl_processor.h"

namespace qln_library_test {

// Every test starts and ends with the library closed, as the process found
// it, and restores the processor word and the vector-math table it may
// switch.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qlnGetLibraryState().nesting, 0) << "an earlier test left the library open";
    m_flags = g_qlnProcessorFlags;
    m_table = qlnVectorMathTable;
    m_csr = _mm_getcsr();
    // The library's own task contexts: a factory that a linked library
    // registered (the render kernels', which the sanitized build's shared
    // engine links) is set aside during the case.
    m_factory = qlnSetTaskContextFactory(nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(qlnGetLibraryState().nesting, 0) << "the test left the library open";
    g_qlnProcessorFlags = m_flags;
    qlnVectorMathTable = m_table;
    _mm_setcsr(m_csr);
    platform::SetMessageBoxHandler(nullptr, nullptr);
    qlnSetTaskContextFactory(m_factory);
  }

  uint32_t m_flags = 0;
  QLNVectorMathTable m_table{};
  unsigned int m_csr = 0;
  QLNTaskContextFactory m_factory = nullptr;
};

bool SameTable(const QLNVectorMathTable& a, const QLNVectorMathTable& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Hex(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

constexpr unsigned kRoundTowardZero = 0x6000;


TEST_F(LibraryTest, VersionNumber) { EXPECT_EQ(qlnGetLibraryVersion(), 200880u); }

TEST_F(LibraryTest, OnlyTheFirstStartAndTheLastCloseDoWork) {
  qlnInitializeLibrary();
  QLNLibraryState first = qlnGetLibraryState();
  EXPECT_EQ(first.nesting, 1);
  EXPECT_NE(first.tlsIndex, QLN_NO_TLS_SLOT);
  ASSERT_NE(first.imageHeap, nullptr);
  EXPECT_EQ(qlnGetImageGlobalHeap(), first.imageHeap);
  EXPECT_EQ(first.taskNesting, 1) << "the starting thread is registered";
  EXPECT_EQ(platform::RequestedTimerResolution(), 1u);
  EXPECT_TRUE(SameTable(qlnVectorMathTable, (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) ? qlnVectorMathSse
                                                                                       : qlnVectorMathPlain));

  // Nested starts change nothing; neither do the closes that match them.
  qlnInitializeLibrary();
  qlnInitializeLibrary();
  qlnCloseLibrary();
  qlnCloseLibrary();
  QLNLibraryState open = qlnGetLibraryState();
  EXPECT_EQ(open.nesting, 1);
  EXPECT_EQ(open.tlsIndex, first.tlsIndex);
  EXPECT_EQ(open.imageHeap, first.imageHeap);
  EXPECT_EQ(open.taskNesting, 1);

  // Leaks in both heaps are reported at the last close; only the image heap
  // goes away.
  QUILLON_TEST_KEEPS_HEAP_BLOCKS("the close's leak report is the subject: the image heap goes with a block");
  void* imageBlock = zslHeapAllocate(qlnGetImageGlobalHeap(), 40, 0);
  void* defaultBlock = zslHeapAllocate(nullptr, 24, 0);
  ASSERT_NE(imageBlock, nullptr);
  ASSERT_NE(defaultBlock, nullptr);
  std::memcpy(defaultBlock, "leak", 4);
  const uint64_t imageHeapBytes = zslHeapGetStatistics(first.imageHeap).bytes;
  const size_t committedOpen = platform::CommittedMemoryBytes();
  {
    DebugCapture capture;
    qlnCloseLibrary();
    const std::string& text = capture.Text();
    EXPECT_NE(text.find(U8(u8"ZSL の解放されていないメモリブロックがあります")), std::string::npos) << text;
    EXPECT_NE(text.find("block " + Hex(imageBlock) + "H (40 bytes)"), std::string::npos) << text;
    EXPECT_NE(text.find("block " + Hex(defaultBlock) + "H (24 bytes) : 6C 65 61 6B"), std::string::npos) << text;
  }
  QLNLibraryState closed = qlnGetLibraryState();
  EXPECT_EQ(closed.nesting, 0);
  EXPECT_EQ(closed.tlsIndex, QLN_NO_TLS_SLOT);
  EXPECT_EQ(closed.imageHeap, nullptr);
  EXPECT_EQ(closed.taskNesting, -1);
  EXPECT_EQ(platform::CommittedMemoryBytes(), committedOpen - imageHeapBytes) << "the image heap is released";
  EXPECT_EQ(zslHeapGetLength(nullptr, defaultBlock), 24) << "the default heap lives on";
  zslHeapFree(nullptr, defaultBlock, 0);

  // The timer period stays in effect after the close.
  EXPECT_EQ(platform::RequestedTimerResolution(), 1u);
}

TEST_F(LibraryTest, ACloseWithoutAStartChangesNothing) {
  qlnCloseLibrary();
  qlnCloseLibrary();
  EXPECT_EQ(qlnGetLibraryState().nesting, 0);
  // One start is then closed by one close.
  qlnInitializeLibrary();
  EXPECT_EQ(qlnGetLibraryState().nesting, 1);
  qlnCloseLibrary();
  EXPECT_EQ(qlnGetLibraryState().nesting, 0);
  EXPECT_EQ(qlnGetLibraryState().imageHeap, nullptr);
}

TEST_F(LibraryTest, ConcurrentStartsWaitForTheLibraryToBeReady) {
  // The first start is held up inside its work by a failed allocation that
  // asks the user; meanwhile a second thread starts the library. It must
  // not return before the first start is done.
  struct Scene {
    std::thread second;
    std::atomic<bool> secondReturned{false};
    std::atomic<bool> sawReadyLibrary{false};
    bool returnedEarly = false;
    int boxes = 0;
  } scene;
  platform::SetMessageBoxHandler(
      [](void*, const char*, const char*, uint32_t, void* context) {
        auto* s = static_cast<Scene*>(context);
        if (s->boxes++ == 0) {
          s->second = std::thread([s] {
            qlnInitializeLibrary();
            QLNLibraryState state = qlnGetLibraryState();
            s->sawReadyLibrary = state.nesting == 2 && state.imageHeap != nullptr;
            s->secondReturned = true;
          });
          platform::Sleep(150);
          s->returnedEarly = s->secondReturned.load();
        }
        return static_cast<int>(platform::IDYES);  // try the allocation again
      },
      &scene);
  platform::FailNextCommits(1);
  qlnInitializeLibrary();
  platform::FailNextCommits(0);
  ASSERT_EQ(scene.boxes, 1);
  scene.second.join();
  EXPECT_FALSE(scene.returnedEarly) << "a second start returned while the first was still working";
  EXPECT_TRUE(scene.sawReadyLibrary);
  EXPECT_NE(qlnGetLibraryState().imageHeap, nullptr);
  qlnCloseLibrary();
  qlnCloseLibrary();
}

TEST_F(LibraryTest, TaskRegistrationNestsPerThread) {
  // Before start-up, registration does nothing.
  qlnInitializeTask();
  EXPECT_EQ(qlnGetLibraryState().taskNesting, -1);
  qlnCloseTask();

  qlnInitializeLibrary();
  std::thread([] {
    EXPECT_EQ(qlnGetLibraryState().taskNesting, -1);
    // The first registration resets the floating-point state, a nested
    // one does not.
    _mm_setcsr(_mm_getcsr() | kRoundTowardZero);
    qlnInitializeTask();
    EXPECT_EQ(_mm_getcsr() & kRoundTowardZero, 0u);
    _mm_setcsr(_mm_getcsr() | kRoundTowardZero);
    qlnInitializeTask();
    EXPECT_EQ(_mm_getcsr() & kRoundTowardZero, kRoundTowardZero);
    EXPECT_EQ(qlnGetLibraryState().taskNesting, 2);

    // The context goes with the last close, through its first field.
    static std::atomic<int> s_released{0};
    s_released = 0;  // each run counts its own release
    QLNTaskContext* context = qlnGetTaskContext();
    ASSERT_NE(context, nullptr);
    context->pfnRelease = [](QLNTaskContext* c) {
      ++s_released;
      return qlnReleaseTaskContext(c);
    };
    qlnCloseTask();
    EXPECT_EQ(qlnGetLibraryState().taskNesting, 1);
    EXPECT_EQ(qlnGetLibraryState().taskContext, context);
    EXPECT_EQ(s_released, 0);
    qlnCloseTask();
    EXPECT_EQ(qlnGetLibraryState().taskNesting, -1);
    EXPECT_EQ(s_released, 1);
    qlnCloseTask();  // no record: nothing happens
    EXPECT_EQ(s_released, 1);

    // A close without a registration leaves the count at 0, so the next
    // registration is a first one again.
    qlnGetTaskContext();
    EXPECT_EQ(qlnGetLibraryState().taskNesting, 0);
    qlnCloseTask();
    EXPECT_EQ(qlnGetLibraryState().taskNesting, 0);
    _mm_setcsr(_mm_getcsr() | kRoundTowardZero);
    qlnInitializeTask();
    EXPECT_EQ(_mm_getcsr() & kRoundTowardZero, 0u);
    EXPECT_EQ(qlnGetLibraryState().taskNesting, 1);
    qlnCloseTask();
    EXPECT_EQ(qlnGetLibraryState().taskNesting, -1);
  }).join();
  EXPECT_EQ(qlnGetLibraryState().taskNesting, 1) << "the main thread's registration is its own";
  qlnCloseLibrary();
}

TEST_F(LibraryTest, TaskContextStartsTheLibraryAndIsMadeOncePerThread) {
  QLNTaskContext* context = qlnGetTaskContext();
  ASSERT_NE(context, nullptr);
  QLNLibraryState state = qlnGetLibraryState();
  EXPECT_EQ(state.nesting, 1) << "getting a context starts the library";
  EXPECT_EQ(state.taskContext, context);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context) % 16, 0u);
  EXPECT_EQ(context->pfnRelease, &qlnReleaseTaskContext);
  EXPECT_NE(context->hHeap, nullptr);
  EXPECT_EQ(context->hStackHeap, nullptr);
  EXPECT_EQ(qlnGetTaskContext(), context);

  // The context's heap is a child of the image heap: what the context
  // allocates comes out of it, and is handed back when the context goes.
  const ZSLHeapStatistics imageBefore = zslHeapGetStatistics(state.imageHeap);
  void* scratch = zslHeapAllocate(context->hHeap, 20000, 0);
  ASSERT_NE(scratch, nullptr);
  EXPECT_GT(zslHeapGetStatistics(state.imageHeap).usedBlocks, imageBefore.usedBlocks);
  context->hStackHeap = zslStackHeapCreate(0, 0, 0);
  ASSERT_NE(context->hStackHeap, nullptr);

  std::thread([context] {
    QLNTaskContext* other = qlnGetTaskContext();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, context);
    EXPECT_EQ(qlnGetLibraryState().nesting, 1) << "the library was already started";
    qlnInitializeTask();
    qlnCloseTask();
  }).join();

  const size_t committed = platform::CommittedMemoryBytes();
  DebugCapture capture;
  qlnCloseLibrary();
  EXPECT_LT(platform::CommittedMemoryBytes(), committed) << "stack and image heaps released";
  EXPECT_EQ(capture.Text().find(Hex(scratch)), std::string::npos) << "the context's blocks went with it";
}

TEST_F(LibraryTest, ProcessorTypeSwitchesTheVectorMathForms) {
  qlnEnableProcessorType(0);
  const uint32_t detected = qlnGetEnabledProcessorType();
  ASSERT_TRUE(detected & QLN_PROCESSOR_SSE);  // every x86-64 processor
  EXPECT_TRUE(SameTable(qlnVectorMathTable, qlnVectorMathSse));

  qlnEnableProcessorType(QLN_PROCESSOR_SSE);
  EXPECT_EQ(qlnGetEnabledProcessorType(), QLN_PROCESSOR_SSE) << "the word becomes exactly the value";
  EXPECT_TRUE(SameTable(qlnVectorMathTable, qlnVectorMathSse));

  EXPECT_EQ(qlnDisableProcessorType(QLN_PROCESSOR_SSE), ~QLN_PROCESSOR_SSE);
  EXPECT_EQ(qlnGetEnabledProcessorType(), 0u);
  EXPECT_TRUE(SameTable(qlnVectorMathTable, qlnVectorMathPlain));

  qlnEnableProcessorType(0);
  EXPECT_EQ(qlnGetEnabledProcessorType(), detected);
  EXPECT_TRUE(SameTable(qlnVectorMathTable, qlnVectorMathSse));

  qlnDisableProcessorType(QLN_PROCESSOR_MMX | QLN_PROCESSOR_SSE2);
  EXPECT_EQ(qlnGetEnabledProcessorType(), detected & ~(QLN_PROCESSOR_MMX | QLN_PROCESSOR_SSE2));
  EXPECT_TRUE(SameTable(qlnVectorMathTable, qlnVectorMathSse)) << "only the SSE bit chooses the forms";
}

TEST_F(LibraryTest, FaultWhileReportingTheHeapsIsCaughtAndTheCloseCompletes) {
  qlnInitializeLibrary();
  ZSLHeapHandle image = qlnGetImageGlobalHeap();
  // Break the image heap's segment chain: its head's first word links to
  // the next segment. An address in the first, never-mapped page faults.
  struct Corruptor {
    __attribute__((no_sanitize("address"))) static void* Swap(ZSLHeapHandle heap, void* link) {
      void** slot = reinterpret_cast<void**>(heap);
      void* old = *slot;
      *slot = link;
      return old;
    }
  };
  void* saved = Corruptor::Swap(image, reinterpret_cast<void*>(0x1000));
  {
    DebugCapture capture;
    qlnCloseLibrary();
    EXPECT_NE(capture.Text().find(U8(u8"qlnCloseLibrary 内で例外エラーが発生しました。\n")), std::string::npos)
        << capture.Text();
  }
  QLNLibraryState state = qlnGetLibraryState();
  EXPECT_EQ(state.nesting, 0);
  EXPECT_EQ(state.imageHeap, nullptr);
  EXPECT_EQ(state.tlsIndex, QLN_NO_TLS_SLOT);
  // Mend the chain so that the heap can be released after all.
  Corruptor::Swap(image, saved);
  zslHeapDestroy(image);

  // The library starts and closes normally afterwards.
  qlnInitializeLibrary();
  DebugCapture capture;
  qlnCloseLibrary();
  EXPECT_EQ(capture.Text().find(U8(u8"例外")), std::string::npos);
}

}  // namespace qln_library_test
