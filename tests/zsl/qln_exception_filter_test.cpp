#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support/temp_dir.h"
#include "zsl/qln_exception_filter.h"
#include "zsl/e_memory_file.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_file_object.h"

namespace qln_exception_filter_test {

// A fault handed to the filter directly, as the platform hands it.
struct Fault {
  platform::FaultRecord record{};
  platform::FaultContext context{};
  int32_t Filter() {
    QLN_EXCEPTION_POINTERS pointers = {&record, &context};
    return qlnUnhandledExceptionFilter(&pointers);
  }
};

std::string Hex(uint64_t value, int digits) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%0*llX", digits, static_cast<unsigned long long>(value));
  return buffer;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a dump section: from the line after the title up to the
// blank lines that end the dump.
std::vector<std::string> SectionLines(const std::string& log, const std::string& title) {
  std::vector<std::string> lines;
  size_t at = log.find(title);
  if (at == std::string::npos) return lines;
  at += title.size();
  for (;;) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::vector<std::string> CrashLogs(const std::string& folder) {
  std::vector<std::string> logs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder + "/quillon", ec))
    if (e.path().filename().string().rfind("crash-", 0) == 0) logs.push_back(e.path().string());
  return logs;
}

// Bytes that stand for code, a stack and data in the faults below.
alignas(16) unsigned char g_code[1024];
alignas(16) unsigned char g_stack[1024];
alignas(16) unsigned char g_data[256];
alignas(16) unsigned char g_followed[256];

volatile uintptr_t g_null = 0;

// Non-canonical: no process can read it.
constexpr uint64_t kUnreadable = 0x0000800000000000ull;

class ExceptionFilter : public testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_STATE_HOME", m_state.Path().c_str(), 1);
    qlnInstallUnhandledExceptionFilter();
    qlnEnableUnhandledExceptionFilter(1);
    // The filter remembers the last fault across tests: faults at two
    // places no test uses start every test's series afresh. Two, one after
    // the other: one place alone would make the set-ups of ten tests in a
    // row that fault nothing themselves a series, reported on the tenth.
    for (uint64_t place : {1000u, 1001u}) {
      Fault other;
      other.record.code = platform::FAULT_ACCESS_VIOLATION;
      other.context.rip = reinterpret_cast<uint64_t>(g_code) + place;
      other.Filter();
    }
  }
  void TearDown() override {
    qlnEnableUnhandledExceptionFilter(1);
    qlnSetCrashLogHook(nullptr);
  }

  // Calls the filter with the same fault until it reports; the number of
  // calls, or 0 when it never did within the limit.
  static int CallsUntilReport(Fault& f, int limit = 12) {
    for (int i = 1; i <= limit; ++i)
      if (f.Filter() == QLN_EXCEPTION_CONTINUE_SEARCH) return i;
    return 0;
  }

  TempDir m_state;
};


TEST_F(ExceptionFilter, ExceptionNamesComeFromTheTable) {
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0xC0000005, "ページアクセス例外"},       {0x80000002, "アライメント例外"},
      {0xC000008D, "FPU デノーマルオペランド例外"}, {0xC0000094, "ゼロ除算例外"},
      {0xC0000006, "ページ例外"},               {0xC00000FD, "スタックオーバーフロー例外"},
      {0x80000001, "保護ページ例外"},           {0x12345678, "無効例外"},
      {0, "無効例外"},
  };
  for (const Case& c : cases) EXPECT_STREQ(qlnGetExceptionName(c.code), c.name) << std::hex << c.code;
}

TEST_F(ExceptionFilter, SameFaultRunsAgainNineTimesAndIsReportedOnTheTenth) {
  Fault f;
  f.record.code = platform::FAULT_ACCESS_VIOLATION;
  f.context.rip = reinterpret_cast<uint64_t>(g_code) + 512;
  f.context.rsp = reinterpret_cast<uint64_t>(g_stack);
  uint64_t start = platform::TickCount64();
  for (int i = 0; i < 9; ++i) ASSERT_EQ(f.Filter(), QLN_EXCEPTION_CONTINUE_EXECUTION) << i;
  EXPECT_GE(platform::TickCount64() - start, 89u);  // 10 ms before each new run
  EXPECT_EQ(f.Filter(), QLN_EXCEPTION_CONTINUE_SEARCH);
  ASSERT_EQ(CrashLogs(m_state.Path()).size(), 1u);
  EXPECT_EQ(std::string(qlnGetLastCrashLogPath()), CrashLogs(m_state.Path())[0]);
  EXPECT_NE(std::string(qlnGetLastCrashLogPath()).find("/quillon/crash-" + std::to_string(platform::CurrentProcessId()) + "-"),
            std::string::npos);
  // Counting starts again after a report: the next one is the tenth again.
  EXPECT_EQ(CallsUntilReport(f), 10);
  EXPECT_EQ(CrashLogs(m_state.Path()).size(), 2u);
}

TEST_F(ExceptionFilter, OnlyAnUnbrokenSeriesCounts) {
  Fault f;
  f.record.code = platform::FAULT_ACCESS_VIOLATION;
  f.context.rip = reinterpret_cast<uint64_t>(g_code) + 100;
  for (int i = 0; i < 5; ++i) f.Filter();
  // Another code at the same address starts a new series.
  Fault other = f;
  other.record.code = platform::FAULT_INT_DIVIDE_BY_ZERO;
  other.Filter();
  EXPECT_EQ(CallsUntilReport(f), 10);

  for (int i = 0; i < 5; ++i) f.Filter();
  // The same fault on another thread is a series of that thread's own: it
  // neither breaks this one nor is broken by it.
  std::thread([&] {
    EXPECT_EQ(f.Filter(), QLN_EXCEPTION_CONTINUE_EXECUTION);
    EXPECT_EQ(CallsUntilReport(f), 9);
  }).join();
  EXPECT_EQ(CallsUntilReport(f), 5);

  // An in-page error (a mapped file that shrank) is counted like any other
  // fault rather than run again for ever.
  Fault inPage = f;
  inPage.record.code = platform::FAULT_IN_PAGE_ERROR;
  EXPECT_EQ(CallsUntilReport(inPage), 10);
}

// Threads faulting at one place by turns are each reported on their tenth
// fault (with one shared record they ran again for ever).
TEST_F(ExceptionFilter, ThreadsFaultingByTurnsAreEachReported) {
  constexpr int kThreads = 4;
  Fault f;
  f.record.code = platform::FAULT_ACCESS_VIOLATION;
  f.context.rip = reinterpret_cast<uint64_t>(g_code) + 300;
  std::atomic<int> turn{0};
  std::vector<int> reportedAt(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int call = 1; call <= 12; ++call) {
        while (turn.load() % kThreads != t) std::this_thread::yield();
        Fault mine = f;
        const bool reported = mine.Filter() == QLN_EXCEPTION_CONTINUE_SEARCH;
        if (reported && reportedAt[t] == 0) reportedAt[t] = call;
        turn.fetch_add(1);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(reportedAt[t], 10) << "thread " << t;
}

TEST_F(ExceptionFilter, BreakpointsAndSingleStepsAreHarmless) {
  static unsigned char code[] = {0xCC, 0x90};
  struct Case {
    uint32_t code;
    uint64_t rip;
    uint64_t rflags;
    uint64_t ripAfter;
    uint64_t rflagsAfter;
  } cases[] = {
      // A one-byte int3 is stepped over.
      {platform::FAULT_BREAKPOINT, reinterpret_cast<uint64_t>(&code[0]), 0x246,
       reinterpret_cast<uint64_t>(&code[1]), 0x246},
      // Any other breakpoint instruction resumes where it is.
      {platform::FAULT_BREAKPOINT, reinterpret_cast<uint64_t>(&code[1]), 0x246,
       reinterpret_cast<uint64_t>(&code[1]), 0x246},
      {platform::FAULT_BREAKPOINT, kUnreadable, 0x246, kUnreadable, 0x246},
      // A single step clears the trap flag only.
      {platform::FAULT_SINGLE_STEP, 0x1000, 0x346, 0x1000, 0x246},
  };
  for (const Case& c : cases) {
    for (int repeat = 0; repeat < 12; ++repeat) {  // never counted towards a report
      Fault f;
      f.record.code = c.code;
      f.record.address = c.rip;
      f.context.rip = c.rip;
      f.context.rflags = c.rflags;
      ASSERT_EQ(f.Filter(), QLN_EXCEPTION_CONTINUE_EXECUTION);
      EXPECT_EQ(f.context.rip, c.ripAfter);
      EXPECT_EQ(f.context.rflags, c.rflagsAfter);
    }
  }
  EXPECT_TRUE(CrashLogs(m_state.Path()).empty());
}

TEST_F(ExceptionFilter, DisabledFilterDeclinesEverything) {
  for (int flag : {0, 0x100}) {  // only the low byte counts
    qlnEnableUnhandledExceptionFilter(flag);
    for (uint32_t code : {platform::FAULT_ACCESS_VIOLATION, platform::FAULT_BREAKPOINT, platform::FAULT_SINGLE_STEP}) {
      Fault f;
      f.record.code = code;
      f.context.rip = reinterpret_cast<uint64_t>(g_code);
      f.context.rflags = 0x346;
      EXPECT_EQ(f.Filter(), QLN_EXCEPTION_CONTINUE_SEARCH);
      EXPECT_EQ(f.context.rip, reinterpret_cast<uint64_t>(g_code));
      EXPECT_EQ(f.context.rflags, 0x346u);
    }
  }
  EXPECT_TRUE(CrashLogs(m_state.Path()).empty());
}

TEST_F(ExceptionFilter, CrashLogHoldsHeaderRegistersAndDumps) {
  for (size_t i = 0; i < sizeof(g_code); ++i) g_code[i] = static_cast<unsigned char>(i);
  memset(g_data, 0, sizeof(g_data));
  uint64_t followed = reinterpret_cast<uint64_t>(g_followed);
  memcpy(g_data, &followed, sizeof(followed));  // word 0 leads on; words 1 to 7 are small
  const unsigned char row[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 0x01, 0x1F};
  memcpy(g_data + 64, row, sizeof(row));

  Fault f;
  f.record.code = platform::FAULT_ACCESS_VIOLATION;
  platform::FaultContext& c = f.context;
  c.rip = reinterpret_cast<uint64_t>(g_code) + 512;
  c.rsp = reinterpret_cast<uint64_t>(g_stack);
  c.rax = reinterpret_cast<uint64_t>(g_data);
  c.rbx = 0xFFFF;       // a number, not followed
  c.rdx = kUnreadable;  // nothing to show, and the log goes on
  c.r15 = 0x0123456789ABCDEFull;
  c.cs = 0x33, c.ss = 0x2B;
  ASSERT_EQ(CallsUntilReport(f), 10);
  std::string log = ReadFile(qlnGetLastCrashLogPath());

  std::string exe = platform::ModuleFileName();
  std::string header = "モジュール：" + exe + "\r\n" + "例外エラーがスレッド " +
                       Hex(static_cast<uint32_t>(platform::CurrentThreadId()), 8) +
                       "H で発生しました。\r\n例外エラーコード：C0000005H\r\n例外エラーの種類：ページアクセス例外\r\n"
                       "\r\n\r\nレジスタダンプ；\r\nCS:RIP  = 0033:" +
                       Hex(c.rip, 16) + "\r\nRAX = " + Hex(c.rax, 16) + ", RBX = 000000000000FFFF, RCX = " +
                       Hex(0, 16) + ", RDX = 0000800000000000\r\n";
  EXPECT_EQ(log.substr(0, header.size()), header);
  EXPECT_NE(log.find("R12 = 0000000000000000, R13 = 0000000000000000, R14 = 0000000000000000, R15 = "
                     "0123456789ABCDEF\r\n"),
            std::string::npos);
  EXPECT_NE(log.find(", SS = 002B\r\n\r\n\r\nコードダンプ；\r\n"), std::string::npos);

  // The code dump: 16 lines with addresses, the labelled line, 15 more.
  std::vector<std::string> code = SectionLines(log, "コードダンプ；\r\n");
  ASSERT_EQ(code.size(), 32u);
  EXPECT_EQ(code[0].substr(0, 20), Hex(c.rip - 256, 16) + "H : ");
  EXPECT_EQ(code[16].substr(0, 20), "        RIP+0000H : ");
  EXPECT_EQ(code[17].substr(0, 20), Hex(c.rip + 16, 16) + "H : ");
  EXPECT_EQ(SectionLines(log, "スタックダンプ；\r\n").size(), 32u);
  EXPECT_EQ(SectionLines(log, "スタックダンプ；\r\n")[0].substr(0, 20), "        RSP+0000H : ");

  // Data: RAX only (RBX is small, RDX unreadable), then the word it leads to.
  std::vector<std::string> data = SectionLines(log, "データダンプ；\r\n");
  ASSERT_EQ(data.size(), 16u);
  EXPECT_EQ(data[0].substr(0, 20), "        RAX+0000H : ");
  EXPECT_EQ(data[4] + "\r\n", Hex(c.rax + 64, 16) +
                                  "H : 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 01 1F     ABCDEFGHIJKLMN.. \r\n");
  EXPECT_EQ(log.find("RBX+0000H"), std::string::npos);
  EXPECT_EQ(log.find("RDX+0000H"), std::string::npos);
  std::string followLabel = Hex(followed, 16) + "H : ";
  size_t at = log.find("\r\n" + followLabel);
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> followLines = SectionLines(log.substr(at), "\r\n");
  EXPECT_EQ(followLines.size(), 8u);  // 128 bytes
}

TEST_F(ExceptionFilter, DumpMemoryLineFormat) {
  alignas(16) static unsigned char bytes[48];
  for (int i = 0; i < 48; ++i) bytes[i] = static_cast<unsigned char>(0x18 + i);
  bytes[47] = 0x82;  // bytes from 0x20 up stand as they are
  uint64_t base = reinterpret_cast<uint64_t>(bytes) + 16;
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), ZSL_SUCCESS);
  zslDumpMemory(&file, bytes + 16, "EAX+0000H", -16, 32);
  std::string text(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
  EXPECT_EQ(text, Hex(base - 16, 16) +
                      "H : 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27     ........ !\"#$%&' \r\n"
                      "        EAX+0000H : 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37     ()*+,-./01234567 \r\n" +
                      Hex(base + 16, 16) +
                      "H : 38 39 3A 3B 3C 3D 3E 3F 40 41 42 43 44 45 46 82     89:;<=>?@ABCDEF\x82 \r\n"
                      "\r\n\r\n");
  // Unreadable memory gives no lines; the end follows all the same.
  EMemoryFile empty;
  ASSERT_EQ(empty.Create(0), ZSL_SUCCESS);
  zslDumpMemory(&empty, reinterpret_cast<const void*>(kUnreadable), "EBX+0000H", 0, 256);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty.GetBuffer()), empty.GetLength()), "\r\n\r\n");
  zslDumpMemory(nullptr, bytes, "x", 0, 16);  // no file: nothing happens
}

__attribute__((noinline, no_sanitize("undefined"))) void FaultingHook(ZSLFileObject* file) {
  file->Write("before", 6);
  *reinterpret_cast<volatile int*>(g_null) = 1;
}

TEST_F(ExceptionFilter, CrashLogHookAddsItsSectionAndAFaultInItIsSurvived) {
  struct Case {
    QLNCrashLogHook hook;
    const char* ending;
  } cases[] = {
      {[](ZSLFileObject* file) { file->Write("アプリケーション情報\r\n", 22); }, "データダンプ；\r\nアプリケーション情報\r\n"},
      {FaultingHook, "データダンプ；\r\nbefore\r\n\r\n"},
  };
  uint64_t rip = reinterpret_cast<uint64_t>(g_code) + 300;
  for (const Case& c : cases) {
    qlnSetCrashLogHook(c.hook);
    EXPECT_EQ(qlnGetCrashLogHook(), c.hook);
    Fault f;  // no register leads to data: the hook's part follows the title
    f.record.code = platform::FAULT_ACCESS_VIOLATION;
    f.context.rip = ++rip;
    ASSERT_EQ(CallsUntilReport(f), 10);
    std::string log = ReadFile(qlnGetLastCrashLogPath());
    ASSERT_GE(log.size(), strlen(c.ending));
    EXPECT_EQ(log.substr(log.size() - strlen(c.ending)), c.ending);
  }
}

// ---- real faults, in a child process ----


// The child ends either by the fault's default action or, in a sanitizer
// build, by the sanitizer's own report of it.
bool DiedOfTheFault(int status) {
  return testing::KilledBySignal(SIGSEGV)(status) || testing::ExitedWithCode(1)(status);
}

// The null pointer comes from memory, so that the compiler cannot see the
// fault coming, and the function is hidden from the undefined-behaviour
// checks, which would stop it first.
__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() {
  *reinterpret_cast<volatile int*>(g_null) = 1;
}

__attribute__((noinline)) unsigned Recurse(unsigned depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == 0xFFFFFFFFu) return 0;  // never: the stack ends long before
  return Recurse(depth + 1) + static_cast<unsigned>(frame[0]);
}


TEST_F(ExceptionFilter, NullWriteIsRetriedThenReportedWithALog) {
  uint64_t start = platform::TickCount64();
  EXPECT_EXIT(
      {
        qlnInstallUnhandledExceptionFilter();
        qlnSetCrashLogHook(FaultingHook);  // faults again inside the fault
        WriteThroughNull();
      },
      DiedOfTheFault, "CS:RIP = 0033:[0-9A-F]{16}");
  EXPECT_GE(platform::TickCount64() - start, 89u);  // nine runs again, 10 ms apart
  std::vector<std::string> logs = CrashLogs(m_state.Path());
  ASSERT_EQ(logs.size(), 1u);
  std::string log = ReadFile(logs[0]);
  EXPECT_EQ(log.rfind("モジュール：", 0), 0u);
  EXPECT_NE(log.find("例外エラーコード：C0000005H\r\n例外エラーの種類：ページアクセス例外\r\n"), std::string::npos);
  EXPECT_EQ(SectionLines(log, "コードダンプ；\r\n").size(), 32u);
  EXPECT_EQ(SectionLines(log, "スタックダンプ；\r\n").size(), 32u);
  EXPECT_NE(log.find("        RIP+0000H : "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 10), "before\r\n\r\n");
}

TEST_F(ExceptionFilter, LibraryStartInstallsTheFilter) {
  EXPECT_EXIT(
      {
        qlnInitializeLibrary();
        WriteThroughNull();
      },
      DiedOfTheFault, "CS:RIP = 0033:");
  EXPECT_EQ(CrashLogs(m_state.Path()).size(), 1u);
}

TEST_F(ExceptionFilter, DisabledFilterLeavesTheFaultToTheSystem) {
  EXPECT_EXIT(
      {
        qlnInstallUnhandledExceptionFilter();
        qlnEnableUnhandledExceptionFilter(0);
        WriteThroughNull();
      },
      DiedOfTheFault, "");
  EXPECT_TRUE(CrashLogs(m_state.Path()).empty());
}

TEST_F(ExceptionFilter, BreakpointDoesNotEndTheProcess) {
  EXPECT_EXIT(
      {
        qlnInstallUnhandledExceptionFilter();
        asm volatile("int3");
        asm volatile("int3");
        std::_Exit(42);
      },
      testing::ExitedWithCode(42), "[0-9A-F]{16}H");
  EXPECT_TRUE(CrashLogs(m_state.Path()).empty());
}

TEST_F(ExceptionFilter, StackOverflowOnAThreadIsReported) {
  EXPECT_EXIT(
      {
        uint32_t id;
        platform::Handle t = platform::CreateThread(
            [](void*) -> uint32_t {
              qlnInstallUnhandledExceptionFilter();
              return Recurse(0);
            },
            nullptr, 512 * 1024, &id);
        platform::WaitForOne(t, platform::kInfinite);
      },
      DiedOfTheFault, "");
  std::vector<std::string> logs = CrashLogs(m_state.Path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(ReadFile(logs[0]).find("例外エラーの種類：スタックオーバーフロー例外\r\n"), std::string::npos);
}

}  // namespace qln_exception_filter_test
