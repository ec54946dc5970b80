#include "platform/process.h"

#include <stdio.h>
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
  _exit(exitCode);
}

std::string ModuleFileName() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "/proc/self/exe";
  std::string utf8(buffer, static_cast<size_t>(n));
  std::string ansi = Utf8ToAnsi(utf8.c_str(), utf8.size());
  if (AnsiToUtf8(ansi.c_str(), ansi.size()) != utf8) return "/proc/self/exe";
  return ansi;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }
uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

}  // namespace platform
