/*
 * Drives the MSystem layer up and down and checks the process-wide state that Initialize and
 * Finalize leave behind, then covers message boxes, the window list and small platform services.
 * The start-up tests share a fixture that sets the global lock pointers aside and demands an
 * initialize count of 0, so their calls nest from a known base. They judge the outcome by globals,
 * by the count and by captured debug output. The message box tests install a recording handler and
 * read back what reached it. Environment, clock and allocator hooks belong to the whole process,
 * so these tests cannot share it with others running at the same time.
 */
#include "system/s_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "platform/thread_local.h"
#include "support/debug_capture.h"
#include "support/scoped_env.h"
#include "system/mgl_abstract_window.h"
#include "system/s_critical_section.h"
#include "system/s_dependent_notification.h"
#include "system/s_environment.h"
#include "system/s_internet_session.h"
#include "system/s_thread.h"
#include "system/s_url_opener.h"
#include "system/s_heap_memory.h"
#include "system/zsl_stub.h"

namespace s_system_test {

using namespace MSystem;

// Asks for both global locks, the thread slot and the paged heap together, so a half-built layer
// does not pass as up. The storage slot is not part of it.
bool LayerIsUp() { return g_csmutexGlobal && g_mutexGlobal && g_tlsThread != kNoTlsSlot && g_pStdHeap; }

// Each test starts and ends with the layer down.
class SystemStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointers are saved before the assertion because TearDown also runs when SetUp fails, and
    // it writes these fields back.
    saved = g_csmutexGlobal;
    savedMutex = g_mutexGlobal;
    g_csmutexGlobal = nullptr;
    g_mutexGlobal = nullptr;
    ASSERT_EQ(GetInitializeCount(), 0);
  }
  // Unwinds whatever count the test left, then restores the pointers. The last Finalize nulls both
  // globals, so restoring first would lose the saved values.
  void TearDown() override {
    while (GetInitializeCount() > 0) Finalize();
    g_csmutexGlobal = saved;
    g_mutexGlobal = savedMutex;
  }
  SCriticalSection* saved = nullptr;
  SSharableMutex* savedMutex = nullptr;
};

TEST_F(SystemStartUp, NestedCallsOnlyCountAndTheLastFinalizeRestoresLibc) {
  Initialize();
  EXPECT_TRUE(LayerIsUp());
  EXPECT_NE(g_tlsStorage, kNoTlsSlot);
  // The two slots must differ, or the thread pointer and the named-object table would overwrite
  // each other.
  EXPECT_NE(g_tlsThread, g_tlsStorage);
  SCriticalSection* first = g_csmutexGlobal;
  Initialize();
  // The same address shows that the nested call kept the lock instead of building another.
  EXPECT_EQ(g_csmutexGlobal, first);
  Finalize();
  EXPECT_TRUE(LayerIsUp());
  Finalize();
  EXPECT_EQ(g_csmutexGlobal, nullptr);
  EXPECT_EQ(g_mutexGlobal, nullptr);
  EXPECT_EQ(g_pStdHeap, nullptr);
  EXPECT_EQ(g_tlsThread, kNoTlsSlot);
  EXPECT_EQ(g_tlsStorage, kNoTlsSlot);
  // All three hooks must return to libc together: a block made by one allocator cannot be freed or
  // resized by another.
  EXPECT_EQ(zsl_stub_malloc, &std::malloc);
  EXPECT_EQ(zsl_stub_relloc, &std::realloc);
  EXPECT_EQ(zsl_stub_free, &std::free);
  // An unmatched Finalize leaves the count at 0: start-up still works.
  Finalize();
  // If the count fell to -1 here, the next Initialize would bring it to 0 instead of 1.
  EXPECT_EQ(GetInitializeCount(), 0);
  Initialize();
  EXPECT_TRUE(LayerIsUp());
}

TEST_F(SystemStartUp, KeepsAPagedHeapThatExistsAlready) {
  InitializeStdHeap();
  SHeapMemory* heap = g_pStdHeap;
  ASSERT_NE(heap, nullptr);
  // The lambda captures nothing, so it converts to a plain function pointer. It forwards to malloc
  // but has its own address, which tells whether Initialize left the hook alone.
  auto hook = [](size_t size) { return std::malloc(size); };
  void* (*custom)(size_t) = hook;
  // The host's allocator, all three hooks of one kind.
  zsl_stub_malloc = custom;
  zsl_stub_relloc = std::realloc;
  zsl_stub_free = std::free;
  Initialize();
  EXPECT_EQ(g_pStdHeap, heap);
  EXPECT_EQ(zsl_stub_malloc, custom);
  Finalize();
  // The last Finalize also drops a heap that Initialize only found, and with it the custom hook.
  EXPECT_EQ(g_pStdHeap, nullptr);
  EXPECT_EQ(zsl_stub_malloc, &std::malloc);
}

TEST_F(SystemStartUp, TracesTheLanguageMode) {
  struct Case {
    const char* lang;
    const char* trace;
    LanguageType target;
  };
  for (const Case& c : {Case{"ja_JP.UTF-8", "Language ID: 0411\n Japanese mode\n", LANGUAGE_JAPANESE},
                        Case{"C", "Language ID: 0409\n English mode\n", LANGUAGE_ENGLISH}}) {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are blanked to let LANG decide.
    ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", ""), lang("LANG", c.lang);
    DebugCapture capture;
    Initialize();
    Finalize();
    EXPECT_NE(capture.Text().find(c.trace), std::string::npos) << capture.Text();
    // Read after Finalize: the chosen language outlives the shut-down.
    EXPECT_EQ(g_languageTarget, c.target);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(capture.Text().rfind("MSystem::Initialize (Quillon 4.07)\n", 0), 0u);
    EXPECT_NE(capture.Text().find("MSystem::Finalize\n"), std::string::npos);
  }
}

TEST_F(SystemStartUp, TracesTheTimeZoneOffset) {
  struct Case {
    const char* tz;
    const char* text;
    // Seconds from local time to UTC. A zone 5:30 ahead gives -(5 * 3600 + 30 * 60) = -19800,
    // while the trace prints the opposite sign, +05:30.
    int32_t utcMinusLocal;
  };
  // In a TZ string a positive offset lies west of Greenwich, so "IST-5:30" is ahead of UTC and
  // "NST+3:30" behind it.
  for (const Case& c : {Case{"IST-5:30", " IST +05:30\n", -19800}, Case{"NST+3:30", " NST -03:30\n", 12600}}) {
    ScopedEnv tz("TZ", c.tz);
    char16_t name[8];
    EXPECT_EQ(GetTimeZoneInfo(name, 8), c.utcMinusLocal);
    EXPECT_EQ(std::u16string(name), std::u16string(c.tz, c.tz + 3));
    // Two units hold just the first two letters, so the result is compared unit by unit and not as
    // a string.
    char16_t shortName[2] = {u'x', u'x'};
    GetTimeZoneInfo(shortName, 2);  // cut, no room for the terminator
    EXPECT_EQ(shortName[0], c.tz[0]);
    EXPECT_EQ(shortName[1], c.tz[1]);
    DebugCapture capture;
    Initialize();
    Finalize();
    EXPECT_NE(capture.Text().find(c.text), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("current time: "), std::string::npos);
  }
}

TEST_F(SystemStartUp, EightThreadsStartingAtOnceAllSeeTheLayerUp) {
  std::atomic<int> ready{0};
  std::atomic<int> up{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ++ready;
      // Spins until all eight threads have arrived, so that their Initialize calls overlap.
      while (ready < 8) {
      }
      Initialize();
      // Checked directly after the thread's own call: one that returned while another was still
      // building the layer would not be counted.
      if (LayerIsUp()) ++up;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(up, 8);
  // Each call counted once; TearDown then makes the eight matching Finalize calls.
  EXPECT_EQ(GetInitializeCount(), 8);
}

TEST_F(SystemStartUp, FinalizeClosesTheLibraryServersDependents) {
  struct Closing : SDependentNotification {
    int closed = 0;
    void OnServerClose(SDependentNotificationServer*) override { ++closed; }
  } dependent;
  Initialize();
  g_dnsLibServ.AddNotification(&dependent);
  Finalize();
  EXPECT_EQ(dependent.closed, 1);
  // The dependent lives on the stack, so a link left in the server's list would dangle after the
  // test.
  EXPECT_EQ(g_dnsLibServ.GetFirst(), nullptr);
}

// Every process-wide object that start-up made or was handed is let go:
// the settings object (still alive: its owner deletes it), the session, the
// schemes, the callbacks and the calling thread's named objects.
TEST_F(SystemStartUp, FinalizeLetsGoOfEverySharedObject) {
  // Static, because a lambda without captures can be passed as a plain function yet cannot reach
  // an ordinary local.
  static int s_called = 0;
  auto* settings = new SEnvironment;  // before start-up: freed by the C run time
  Initialize();
  ASSERT_NE(SInternetSession::m_pisDefault, nullptr);
  EXPECT_EQ(g_pURLOpener, &g_defURLOpener);
  EXPECT_EQ(g_defURLOpener.GetSchemeCount(), 5u);
  SEnvironmentInterface::m_pDefault = settings;
  AddMemoryCallback([](uintptr_t, uintptr_t) { ++s_called; }, 0);
  ZSLObject named;
  EXPECT_EQ(SThread::SetLocalStorageAs(u"kept", &named), nullptr);
  EXPECT_EQ(SThread::GetLocalStorageAs(u"kept"), &named);
  Finalize();
  EXPECT_EQ(SEnvironmentInterface::m_pDefault, nullptr);
  EXPECT_EQ(SInternetSession::m_pisDefault, nullptr);
  EXPECT_EQ(g_defURLOpener.GetSchemeCount(), 0u);
  // A second start-up shows that nothing was carried over: a callback surviving from the first
  // would raise s_called to 1, and the name "kept" would still find its object.
  Initialize();
  NotifyMemoryCallbacks();
  EXPECT_EQ(s_called, 0);
  EXPECT_EQ(SThread::GetLocalStorageAs(u"kept"), nullptr);
  Finalize();
  EXPECT_STREQ(settings->GetClassName(), "MSystem::SEnvironment");
  delete settings;
}

// Nested start-ups share one state: only the outermost Finalize lets go of
// the settings, the session and the schemes; an unmatched Finalize changes
// nothing; the whole can be repeated.
TEST_F(SystemStartUp, NestedAndRepeatedStartUpsKeepSharedObjectsToTheLastFinalize) {
  auto* settings = new SEnvironment;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round makes three Initialize and four Finalize calls; this extra one must not push the
    // count below 0.
    Finalize();  // unmatched
    EXPECT_EQ(GetInitializeCount(), 0);
    for (int depth = 1; depth <= 3; ++depth) {
      Initialize();
      EXPECT_EQ(GetInitializeCount(), depth);
      // Set once, after the outermost start-up. The checks further down then show that the nested
      // calls at depths 2 and 3 did not replace it.
      if (depth == 1) SEnvironmentInterface::m_pDefault = settings;
    }
    SInternetSession* session = SInternetSession::m_pisDefault;
    ASSERT_NE(session, nullptr);
    // Takes the count from 3 to 2 and then to 1, where everything shared must still be the same
    // object.
    for (int depth = 2; depth >= 1; --depth) {
      Finalize();
      EXPECT_EQ(GetInitializeCount(), depth);
      EXPECT_EQ(SEnvironmentInterface::m_pDefault, settings);
      EXPECT_EQ(SInternetSession::m_pisDefault, session);
      EXPECT_EQ(g_defURLOpener.GetSchemeCount(), 5u);
      EXPECT_NE(g_csmutexGlobal, nullptr);
    }
    Finalize();
    EXPECT_EQ(GetInitializeCount(), 0);
    EXPECT_EQ(SEnvironmentInterface::m_pDefault, nullptr);
    EXPECT_EQ(SInternetSession::m_pisDefault, nullptr);
    EXPECT_EQ(g_defURLOpener.GetSchemeCount(), 0u);
    EXPECT_EQ(g_pURLOpener, nullptr);
    EXPECT_EQ(g_csmutexGlobal, nullptr);
  }
  delete settings;
}

// Stands in for the real clock, so the test can place the 32-bit wrap where it wants it.
uint32_t s_fakeClock = 0;
uint32_t FakeClock() { return s_fakeClock; }

TEST_F(SystemStartUp, MillisecondTicksAbsorbTheClockWrap) {
  s_fakeClock = 0xFFFFFF00u;
  // Installed before Initialize, so start-up takes 0xFFFFFF00 as its base and the first reading is
  // 0.
  SetMillisecondClock(FakeClock);
  Initialize();
  EXPECT_EQ(GetMillisecondTicks(), 0u);
  s_fakeClock = 0xFFFFFFF0u;
  EXPECT_EQ(GetMillisecondTicks(), 0xF0u);
  s_fakeClock = 0x10u;  // wrapped
  // 0x10 - 0xFFFFFF00 in 32-bit arithmetic is 0x110, so one wrap needs no special case.
  EXPECT_EQ(GetMillisecondTicks(), 0x110u);
  s_fakeClock = 0x7FFFFFFFu;
  uint64_t before = GetMillisecondTicks();
  s_fakeClock = 0x100u;  // a second wrap
  // The reading fell from 0x7FFFFFFF to 0x100, which counts as another wrap. The ticks become
  // 0x100000200; a plain 32-bit difference would give 0x200 and run backwards.
  EXPECT_GT(GetMillisecondTicks(), before);
  ResetMillisecondTicks();
  EXPECT_EQ(GetMillisecondTicks(), 0u);
  SetMillisecondClock(nullptr);
}

// Carries data both ways: the handler fills in the first four fields, while answer is set by the
// test and returned as the pressed button. The initial style equals none of the expected ones, so
// a handler that was not called shows up.
struct BoxCall {
  void* owner = nullptr;
  std::string text, caption;
  uint32_t style = 0xFFFF;
  int answer = platform::IDOK;
};

int RecordBox(void* owner, const char* text, const char* caption, uint32_t type, void* context) {
  auto* call = static_cast<BoxCall*>(context);
  call->owner = owner;
  // Both texts are copied into strings, so the test can read them after the box call has returned.
  call->text = text;
  call->caption = caption;
  call->style = type;
  return call->answer;
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetMessageBoxHandler(RecordBox, &call); }
  // The handler holds a pointer to this fixture's call, so it must be gone before the fixture is.
  void TearDown() override { platform::SetMessageBoxHandler(nullptr, nullptr); }
  BoxCall call;
};

TEST_F(MessageBoxTest, TypeCodesAndAnswers) {
  // Paired by index with types: type 1 gives 0x21, and the out-of-range types 9 and -1 give style
  // 0.
  const uint32_t styles[] = {0x40, 0x21, 0x24, 0x23, 0x25, 0x22, 0, 0};
  const int32_t types[] = {0, 1, 2, 3, 4, 5, 9, -1};
  for (int i = 0; i < 8; ++i) {
    ShowMessageBox(u"text", u"caption", types[i], nullptr);
    EXPECT_EQ(call.style, styles[i]) << types[i];
  }
  EXPECT_EQ(call.text, "text");
  EXPECT_EQ(call.caption, "caption");
  // Paired with answers. A button code of 0, which is none of the named ones, is answered like
  // IDOK with 0.
  const int pressed[] = {platform::IDOK,    platform::IDCANCEL, platform::IDYES,    platform::IDNO,
                         platform::IDRETRY, platform::IDABORT,  platform::IDIGNORE, 0};
  const int32_t answers[] = {0, 1, 2, 3, 4, 5, 6, 0};
  for (int i = 0; i < 8; ++i) {
    call.answer = pressed[i];
    EXPECT_EQ(ShowMessageBox(u"t", u"c", 3, nullptr), answers[i]);
  }
  // The null caption has to arrive as an empty string, since RecordBox builds a std::string from
  // it.
  ShowMessageBox(u"日本語", nullptr, 0, nullptr);
  EXPECT_EQ(call.text, "日本語");  // Shift-JIS, as the literal is compiled
  EXPECT_EQ(call.caption, "");
}

class TestWindow : public MirelGL::MGLAbstractWindow {
 public:
  explicit TestWindow(void* handle) : m_handle(handle) {}
  void* GetWindowHandle() override { return m_handle; }

 private:
  void* m_handle;
};

TEST_F(MessageBoxTest, WindowBoxesTakeTheFirstListedWindowAsOwner) {
  // Only the addresses matter: they serve as two distinct handles and are not read through.
  int h1 = 0, h2 = 0;
  ShowWindowMessageBox(u"t", u"c", 0, nullptr);
  EXPECT_EQ(call.owner, nullptr);
  {
    TestWindow w1(&h1), w2(&h2);
    w1.AddToWindowList();
    w2.AddToWindowList();
    // Adding it again must neither move w1 behind w2 nor break the chain.
    w1.AddToWindowList();  // already listed
    EXPECT_EQ(GetFirstWindow(), &w1);
    EXPECT_EQ(w1.GetNextWindow(), &w2);
    EXPECT_EQ(w2.GetNextWindow(), nullptr);
    // A null window falls back to the head of the list; a window passed explicitly wins over it.
    ShowWindowMessageBox(u"t", u"c", 0, nullptr);
    EXPECT_EQ(call.owner, &h1);
    ShowWindowMessageBox(u"t", u"c", 0, &w2);
    EXPECT_EQ(call.owner, &h2);
    w1.RemoveFromWindowList();
    EXPECT_EQ(GetFirstWindow(), &w2);
  }
  EXPECT_EQ(GetFirstWindow(), nullptr);  // a dying window leaves the list
}

TEST(SystemServices, AtomicsPlatformAndMemory) {
  volatile int32_t v = 6;
  // The exchange returns the old value, the others the new one: 12 + 3 = 15, 15 - 5 = 10, 10 & 6 =
  // 2, 2 | 5 = 7, 7 ^ 1 = 6.
  EXPECT_EQ(AtomicXchg(&v, 12), 6);
  EXPECT_EQ(AtomicAdd(&v, 3), 15);
  EXPECT_EQ(AtomicSub(&v, 5), 10);
  EXPECT_EQ(AtomicAnd(&v, 6), 2);
  EXPECT_EQ(AtomicOr(&v, 5), 7);
  EXPECT_EQ(AtomicXor(&v, 1), 6);

  PLATFORM_INFORMATION info;
  for (uint32_t& w : info.reserved) w = 0xAA;
  info.family = 0xBB;
  GetPlatformInformation(&info);
  EXPECT_EQ(info.platform, 0x1000002u);
  EXPECT_EQ(info.version, 0xA0000u);
  EXPECT_EQ(info.word4, 32u);
  // The prefilled value comes back, so the call leaves this field untouched.
  EXPECT_EQ(info.family, 0xBBu);

  uint64_t features = GetCPUFeatures();
  EXPECT_EQ(features & ~uint64_t{0x3A}, 0u);
  EXPECT_NE(features & CPU_FEATURE_SSE2, 0u);  // every x86-64 processor
  EXPECT_GE(GetProcessorCount(), 1u);

  MEMORY_STATUS memory;
  GetMemoryStatus(&memory);
  EXPECT_GT(memory.totalPhysical, 0u);
  EXPECT_LE(memory.availablePhysical, memory.totalPhysical);
  // User space on x86-64 with 48-bit addresses is the lower half, 2^47 bytes.
  EXPECT_LE(memory.totalVirtual, uint64_t{1} << 47);
  EXPECT_LE(memory.availableVirtual, memory.totalVirtual);

  // The export is a variable, so the lookup yields the address of the hook itself, not of the
  // function it points to.
  EXPECT_EQ(GetModuleExportFunction(u"zsl_stub_malloc"), static_cast<void*>(&zsl_stub_malloc));
  EXPECT_EQ(GetModuleExportFunction(u"no_such_export_here"), nullptr);
  EXPECT_EQ(GetModuleExportFunction(nullptr), nullptr);
}

}  // namespace
