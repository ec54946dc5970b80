#include "platform/process.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/debug_output.h"
#include "platform/text.h"

namespace platform {

void FatalExit(const char* ansiMessage, int exitCode) {
  std::string text = AnsiToUtf8(ansiMessage ? ansiMessage : "");
  fprintf(stderr, "%s\n", text.c_str());
  fflush(stderr);
  // A fuzzer or debugger sets this to catch the fatal exit where it happens
  // (an abort keeps the input and the stack; an exit looks like a clean end).
  const char* abort = getenv("QUILLON_FATAL_ABORT");
  if (abort && abort[0] == '1') ::abort();
  _exit(exitCode);
}

std::string ModuleFileNameUtf8() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer) - 1) return "/proc/self/exe";
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ModuleFileName() {
  const std::string utf8 = ModuleFileNameUtf8();
  if (utf8 == "/proc/self/exe") return utf8;
  std::string ansi = Utf8ToAnsi(utf8.c_str(), utf8.size());
  if (AnsiToUtf8(ansi.c_str(), ansi.size()) != utf8) return "/proc/self/exe";
  return ansi;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool SetProcessHighPriority(bool high) {
  errno = 0;
  return setpriority(PRIO_PROCESS, 0, high ? -5 : 0) == 0 || errno == EPERM || errno == EACCES;
}
namespace {

// Locks ask for the thread id at every acquisition: it is kept per thread
// rather than asked of the kernel each time. The child of a fork is a new
// thread and asks again.
thread_local uint64_t t_threadId = 0;
void ForgetThreadId() { t_threadId = 0; }

}  // namespace

uint64_t CurrentThreadId() {
  if (t_threadId == 0) {
    static const bool watchingForks = pthread_atfork(nullptr, nullptr, ForgetThreadId) == 0;
    (void)watchingForks;
    t_threadId = static_cast<uint64_t>(syscall(SYS_gettid));
  }
  return t_threadId;
}

}  // namespace platform

namespace platform {

uint64_t PeakResidentBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) return 0;
  return uint64_t(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

uint64_t RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t OpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace platform
