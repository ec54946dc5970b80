/*
 * Sends developer texts to one place: the sink when one is set, else the log file, else stderr.
 * DebugOutput and DebugReport take Shift-JIS and convert it, and DebugOutputUtf8 does the writing.
 * g_sinkMutex guards the sink and its context as a pair and stays held while the sink runs, so a
 * sink must not call the output functions or SetDebugOutputSink.
 */
#include "platform/debug_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/text.h"

namespace platform {

namespace {
std::mutex g_sinkMutex;
DebugOutputSink g_sink = nullptr;
void* g_sinkContext = nullptr;
}  // namespace

void SetDebugOutputSink(DebugOutputSink sink, void* context) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = sink;
  g_sinkContext = context;
}

namespace {
// -1: as QUILLON_TRACE says (read at each report: they are few), else 0 or 1.
int g_reportsShown = -1;
}  // namespace

void ShowDebugReports(bool shown) { __atomic_store_n(&g_reportsShown, shown ? 1 : 0, __ATOMIC_RELEASE); }

void ResetDebugReports() { __atomic_store_n(&g_reportsShown, -1, __ATOMIC_RELEASE); }

bool AreDebugReportsShown() {
  int shown = __atomic_load_n(&g_reportsShown, __ATOMIC_ACQUIRE);
  if (shown >= 0) return shown == 1;
  const char* trace = getenv("QUILLON_TRACE");
  return trace && *trace && strcmp(trace, "0") != 0;
}

void DebugReport(const char* ansiText) {
  if (!ansiText) return;
  {
    // The lock ends with this block because DebugOutput takes the same mutex, which is not
    // recursive. A sink gets the report whether or not reports are shown.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
      g_sink(AnsiToUtf8(ansiText).c_str(), g_sinkContext);
      return;
    }
  }
  if (AreDebugReportsShown()) DebugOutput(ansiText);
}

void DebugOutput(const char* ansiText) {
  if (!ansiText) return;
  DebugOutputUtf8(AnsiToUtf8(ansiText).c_str());
}

void DebugOutputUtf8(const char* utf8Text) {
  if (!utf8Text) return;
  std::string text = utf8Text;
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_sink) {
    g_sink(text.c_str(), g_sinkContext);
    return;
  }
  const char* path = getenv("QUILLON_DEBUG_LOG");
  if (path && *path) {
    // A line the log cannot take (a full disk, a FIFO nobody reads) goes to
    // stderr: the reason of a failure is never lost, and nothing waits.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      size_t done = 0;
      while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      bool whole = done == text.size();
      // After a short write or a failed close the whole text goes to stderr, including any part
      // the log already took.
      if (close(fd) == 0 && whole) return;
    }
  }
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

bool IsDebuggerPresent() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool traced = false;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "TracerPid:", 10) == 0) {
      // The number after the ten characters of the label is the tracer's process id, 0 when there
      // is none.
      traced = atoi(line + 10) != 0;
      break;
    }
  }
  fclose(f);
  return traced;
}

void DebugBreak(const char* where) {
  // SIGTRAP ends a process by default, so it is raised only under a debugger.
  if (IsDebuggerPresent()) {
    raise(SIGTRAP);
    return;
  }
  std::string line = std::string("debug break: ") + (where ? where : "") + "\n";
  DebugOutput(line.c_str());
}

}  // namespace platform
