/*
 * Exercises the platform layer's small services one by one: memory, thread-local slots, atomics,
 * clocks, processor probes, text conversion, message boxes and debug output. The tests share no
 * fixture. Those that install a message box handler, a debug sink or environment variables put the
 * former state back at their end, since these outlive a single test. Narrow literals are in
 * Shift-JIS here, so expected UTF-8 is written as U8(u8"...") or as hex escapes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic.h"
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/cpu_time.h"
#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/thread_local.h"
#include "platform/virtual_memory.h"
#include "support/utf8.h"

TEST(PlatformMemory, CommitsZeroedReadWriteMemoryAndFailsOnRequest) {
  auto* p = static_cast<unsigned char*>(platform::CommitMemory(8192));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(p[i], 0);
  // The last byte must be writable too, so the whole requested size is usable.
  p[8191] = 7;
  platform::ReleaseMemory(p, 8192);
  // The request covers one commit: the next call returns null and the one after it succeeds again.
  platform::FailNextCommits(1);
  EXPECT_EQ(platform::CommitMemory(4096), nullptr);
  void* q = platform::CommitMemory(4096);
  EXPECT_NE(q, nullptr);
  platform::ReleaseMemory(q, 4096);
}

TEST(PlatformThreadLocal, SlotsArePerThread) {
  uint32_t slot = platform::TlsAlloc();
  ASSERT_NE(slot, platform::kTlsOutOfIndexes);
  int here = 1, there = 2;
  EXPECT_EQ(platform::TlsGetValue(slot), nullptr);
  platform::TlsSetValue(slot, &here);
  // Starts non-null, so the null found later must have been read by the thread.
  void* seen = &here;
  std::thread t([&] {
    seen = platform::TlsGetValue(slot);
    // Stores a different value in the same slot; the main thread must still find its own
    // afterwards.
    platform::TlsSetValue(slot, &there);
  });
  // The join comes before seen is read, as the thread writes it through a reference.
  t.join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(platform::TlsGetValue(slot), &here);
  EXPECT_TRUE(platform::TlsFree(slot));
}

TEST(PlatformAtomic, InterlockedOperationsAreExact) {
  volatile int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // 4 threads times 10000 increments give 40000; an increment that was not atomic could lose
      // some of them.
      for (int i = 0; i < 10000; ++i) platform::InterlockedIncrement(&counter);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  // The arguments are the target, the new value and the expected value, and the old value is
  // returned. 40000 matches, so 5 is stored.
  EXPECT_EQ(platform::InterlockedCompareExchange(&counter, 5, 40000), 40000);
  EXPECT_EQ(counter, 5);
  // The counter holds 5 and not the expected 1, so 9 is not stored and 5 is returned.
  EXPECT_EQ(platform::InterlockedCompareExchange(&counter, 9, 1), 5);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(platform::InterlockedExchange(&counter, 3), 5);
  // Decrement returns the new value, 3 - 1 = 2, unlike the exchanges above, which return the old
  // one.
  EXPECT_EQ(platform::InterlockedDecrement(&counter), 2);
}

TEST(PlatformClock, TickCountAdvancesWithSleep) {
  uint64_t before = platform::TickCount64();
  int64_t counter = platform::PerformanceCounter();
  platform::Sleep(20);
  // One millisecond less than the sleep, since the tick count is in whole milliseconds.
  EXPECT_GE(platform::TickCount64() - before, 19u);
  EXPECT_GE(platform::PerformanceCounter() - counter, platform::PerformanceFrequency() / 1000 * 19);
}

// Processor time advances with work on this thread, and the process's
// with it (the two are summed apart: about as far, not to the nanosecond).
TEST(PlatformClock, ProcessorTimeAdvancesWithWork) {
  const uint64_t thread = platform::ThreadCpuTimeNs(), process = platform::ProcessCpuTimeNs();
  ASSERT_GT(thread, 0u);
  ASSERT_GT(process, 0u);
  // Volatile, so that the compiler cannot drop the loop that uses up processor time.
  volatile uint64_t sink = 0;
  const uint64_t start = platform::TickCount64();
  // Works until this thread has used 2 ms of processor time. The limit of 60 seconds on the tick
  // count ends the loop if the thread clock stands still, and the check below then fails.
  while (platform::ThreadCpuTimeNs() - thread < 2000000u && platform::TickCount64() - start < 60000)
    for (int i = 0; i < 10000; ++i) sink = sink + uint64_t(i);
  const uint64_t spent = platform::ThreadCpuTimeNs() - thread;
  EXPECT_GE(spent, 2000000u);
  EXPECT_GE(platform::ProcessCpuTimeNs() - process, spent / 2);
  // Another thread reads this one's clock.
  const platform::ThreadCpuClock mine = platform::CurrentThreadCpuClock();
  uint64_t seen = 0;
  std::thread([&] { seen = platform::ThreadCpuTimeNs(mine); }).join();
  // The reading from the other thread lies between two of this thread's own: thread + spent is the
  // earlier one, and the next line takes the later one.
  EXPECT_GE(seen, thread + spent);
  EXPECT_LE(seen, platform::ThreadCpuTimeNs());
  // A default-made clock belongs to no thread and reads as 0.
  EXPECT_EQ(platform::ThreadCpuTimeNs(platform::ThreadCpuClock{}), 0u);
}

TEST(PlatformCpu, ProbesAnswerAsOnAWorkingUnit) {
  EXPECT_TRUE(platform::CanToggleAlignmentCheckFlag());
  // Leaf 0 returns the highest basic leaf in eax, so at least 1 means the feature flags in leaf 1
  // can be read.
  EXPECT_GE(platform::CpuId(0).eax, 1u);
  EXPECT_EQ(platform::ProbeMmx(), 0xFFFFFFFFu);
  EXPECT_EQ(platform::ProbeSse(), 0xFFFF0000u);
  EXPECT_GE(platform::LogicalProcessorCount(), 1);
}

TEST(PlatformText, ConvertsShiftJisAtTheBoundary) {
  // "ザルヴェン" in Shift-JIS.
  const char sjis[] = "\x83\x55\x83\x8B\x83\x94\x83\x46\x83\x93";
  EXPECT_EQ(platform::AnsiToUtf8(sjis), U8(u8"ザルヴェン"));
  EXPECT_EQ(platform::Utf8ToAnsi(U8(u8"ザルヴェン").c_str()), std::string(sjis));
  EXPECT_EQ(std::string("ザルヴェン"), std::string(sjis));  // narrow literals are Shift-JIS
  EXPECT_EQ(platform::AnsiToWide(sjis), u"ザルヴェン");
  EXPECT_TRUE(platform::IsAnsiLeadByte(0x83));
  EXPECT_FALSE(platform::IsAnsiLeadByte('A'));
  // 0xA1 begins the single-byte katakana, which lie between the two ranges of lead bytes; a plain
  // test for the high bit would get this wrong.
  EXPECT_FALSE(platform::IsAnsiLeadByte(0xA0 + 1));  // half-width katakana
}

TEST(PlatformText, Utf16AndUtf8RoundTripIncludingSurrogatesAndBadInput) {
  // One character for each UTF-8 length from 1 to 4 bytes, with the last in a surrogate pair, and
  // a final letter to show that decoding goes on in step.
  std::u16string text = u"a\u00E9\u3042\U0001F600z";
  std::string utf8 = platform::Utf16ToUtf8(text.data(), text.size());
  EXPECT_EQ(utf8, "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80z");
  EXPECT_EQ(platform::Utf8ToUtf16(utf8.data(), utf8.size()), text);
  // Unpaired surrogate, truncated sequence, overlong form, stray continuation.
  const char16_t lone[] = {0xD800, u'x', 0};
  // A surrogate without its partner becomes U+FFFD, and the letter after it is kept.
  EXPECT_EQ(platform::Utf16ToUtf8(lone), "\xEF\xBF\xBDx");
  // Bad input gives one U+FFFD per byte, so two stray bytes give two.
  EXPECT_EQ(platform::Utf8ToUtf16("\xE3\x81"), u"\xFFFD\xFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\xFFFD\xFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16("\x80q"), u"\xFFFDq");
}

// Edges of both conversions: a length that cuts a pair or a sequence is
// never read past, code points beyond U+10FFFF and encoded surrogates are
// refused byte by byte, and a NUL inside a counted text is kept.
TEST(PlatformText, ConversionEdges) {
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  // The other half follows in memory, but the length of 1 forbids looking at it; the high
  // surrogate counts as unpaired.
  EXPECT_EQ(platform::Utf16ToUtf8(pair, 1), "\xEF\xBF\xBD");
  EXPECT_EQ(platform::Utf16ToUtf8(pair + 1, 1), "\xEF\xBF\xBD");
  EXPECT_EQ(platform::Utf16ToUtf8(pair, 2), "\xF0\x9F\x98\x80");
  EXPECT_EQ(platform::Utf16ToUtf8(nullptr), "");
  EXPECT_EQ(platform::Utf16ToUtf8(u"a\0b", 3), std::string("a\0b", 3));
  // The first unit is replaced alone and must not swallow the second, which pairs with the third
  // to give U+10FFFF.
  const char16_t high2[] = {0xD800, 0xDBFF, 0xDFFF, 0};  // high, then a pair
  EXPECT_EQ(platform::Utf16ToUtf8(high2), "\xEF\xBF\xBD\xF4\x8F\xBF\xBF");

  // Each byte of a refused sequence gives its own U+FFFD, so the three bytes ED A0 80 give three.
  // In the last case x and the two-byte é are kept, and only the final C3 is replaced.
  struct Case {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},          // beyond U+10FFFF
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},                     // an encoded surrogate
      {"\xF8\x88\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},  // a 5-byte form
      {"\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},                     // overlong, 3 bytes
      {"\xFF\xFE", u"\xFFFD\xFFFD"},
      {"\xC3", u"\xFFFD"},
      {"x\xC3\xA9\xC3", u"x\u00E9\xFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    // Passes the size along with the data, as the case with a NUL inside would otherwise end after
    // its first letter.
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8.data(), c.utf8.size()), c.wide);
  }
  // A counted text that cuts a sequence: the cut part is bad, nothing after it is read.
  EXPECT_EQ(platform::Utf8ToUtf16("\xF0\x9F\x98\x80", 3), u"\xFFFD\xFFFD\xFFFD");
  EXPECT_EQ(platform::Utf8ToUtf16(nullptr), u"");
}

TEST(PlatformMessageBox, DefaultButtonsFollowTheBoxType) {
  struct Case {
    uint32_t type;
    int expected;
  } cases[] = {
      {platform::MB_OK, platform::IDOK},
      {platform::MB_YESNO, platform::IDYES},
      {platform::MB_YESNO | platform::MB_DEFBUTTON2, platform::IDNO},
      {platform::MB_YESNOCANCEL | platform::MB_DEFBUTTON3, platform::IDCANCEL},
      {platform::MB_OK | platform::MB_DEFBUTTON3, platform::IDOK},  // no third button
      {platform::MB_RETRYCANCEL, platform::IDRETRY},
  };
  // The default is chosen by position: the second button of Yes/No is No, the third of
  // Yes/No/Cancel is Cancel. A position the box does not have falls back to its first button.
  for (const Case& c : cases) EXPECT_EQ(platform::MessageBoxDefaultButton(c.type), c.expected) << c.type;
}

TEST(PlatformMessageBox, HandlerReceivesTheBoxAndAnswers) {
  struct Seen {
    std::string text;
    uint32_t type = 0;
  } seen;
  // The lambda captures nothing and reaches the local record through the context pointer. Its
  // return value becomes the answer of MessageBox.
  platform::SetMessageBoxHandler(
      [](void*, const char* text, const char*, uint32_t type, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->text = text;
        s->type = type;
        return static_cast<int>(platform::IDNO);
      },
      &seen);
  EXPECT_EQ(platform::MessageBox(nullptr, "question", "caption", platform::MB_YESNO), platform::IDNO);
  // Removed before the record goes out of scope, as the handler would otherwise write to a dead
  // object.
  platform::SetMessageBoxHandler(nullptr, nullptr);
  EXPECT_EQ(seen.text, "question");
  EXPECT_EQ(seen.type, platform::MB_YESNO);
}

TEST(PlatformDebugOutput, SinkReceivesUtf8) {
  std::string captured;
  // The sink appends, so text that arrives in several calls is still gathered whole.
  platform::SetDebugOutputSink([](const char* text, void* ctx) { *static_cast<std::string*>(ctx) += text; },
                               &captured);
  platform::DebugOutput("\x83\x55\x83\x8B\n");  // "ザル"
  platform::SetDebugOutputSink(nullptr, nullptr);
  EXPECT_EQ(captured, U8(u8"ザル\n"));
}

// Reports (the start-up report, threads made) reach the debug output only
// when asked for; plain debug lines always do; a sink receives both.
TEST(PlatformDebugOutput, ReportsAreWrittenOnlyWhenAsked) {
  const std::string log = testing::TempDir() + "platform_debug_reports.log";
  const char* oldLog = getenv("QUILLON_DEBUG_LOG");
  // Copied, because the setenv calls below may invalidate what getenv returned. The old pointer
  // itself is later only tested for null, which tells an unset variable from an empty one.
  const std::string keptLog = oldLog ? oldLog : "";
  const char* oldTrace = getenv("QUILLON_TRACE");
  const std::string keptTrace = oldTrace ? oldTrace : "";
  setenv("QUILLON_DEBUG_LOG", log.c_str(), 1);
  struct Case {
    const char* trace;  // QUILLON_TRACE, null for unset
    int shown;          // ShowDebugReports: -1 none, else the flag
    bool written;
  };
  // Without a flag, only "1" among these trace values turns reports on. The last two cases show
  // that the flag overrides the environment both ways.
  for (const Case& c : {Case{nullptr, -1, false}, Case{"", -1, false}, Case{"0", -1, false}, Case{"1", -1, true},
                        Case{nullptr, 1, true}, Case{"1", 0, false}}) {
    SCOPED_TRACE(testing::Message() << (c.trace ? c.trace : "(unset)") << " shown " << c.shown);
    // Starts each round without a log, so the text read back holds that round's lines only.
    std::remove(log.c_str());
    if (c.trace) {
      setenv("QUILLON_TRACE", c.trace, 1);
    } else {
      unsetenv("QUILLON_TRACE");
    }
    // With -1 the call is left out and the environment alone decides.
    if (c.shown >= 0) platform::ShowDebugReports(c.shown == 1);
    EXPECT_EQ(platform::AreDebugReportsShown(), c.written);
    platform::DebugReport("report line\n");
    platform::DebugOutput("error line\n");
    // Drops this round's setting, so that the next round is not answered from it.
    platform::ResetDebugReports();
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, c.written ? "report line\nerror line\n" : "error line\n");
  }
  std::string captured;
  platform::SetDebugOutputSink([](const char* text, void* ctx) { *static_cast<std::string*>(ctx) += text; },
                               &captured);
  // With the trace variable unset the report would not reach the log, yet the sink must still
  // receive it.
  unsetenv("QUILLON_TRACE");
  platform::DebugReport("\x83\x55\x83\x8B\n");  // "ザル"
  platform::SetDebugOutputSink(nullptr, nullptr);
  EXPECT_EQ(captured, U8(u8"ザル\n"));
  std::remove(log.c_str());
  // Sets the old value again, or unsets the variable if it was not set before, so later tests see
  // the environment they started with.
  if (oldLog) {
    setenv("QUILLON_DEBUG_LOG", keptLog.c_str(), 1);
  } else {
    unsetenv("QUILLON_DEBUG_LOG");
  }
  if (oldTrace) {
    setenv("QUILLON_TRACE", keptTrace.c_str(), 1);
  } else {
    unsetenv("QUILLON_TRACE");
  }
}
