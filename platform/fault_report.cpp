/*
 * Turns a processor fault into either an early return from a guarded call or one line on stderr.
 * OnFault decides by the thread's t_guard: set, it jumps back into RunFaultGuarded; null, it
 * writes the line and restores the action that Install saved in g_previous. Install has to run
 * before a guarded call starts, so RunFaultGuarded calls InstallFaultReporter itself, and
 * call_once keeps a second run from saving OnFault as its own predecessor.
 */
#include "platform/fault_report.h"

#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr const char* kNames[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL"};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

struct sigaction g_previous[kSignalCount];
std::once_flag g_installed;

// The innermost guarded call of this thread, or null.
thread_local sigjmp_buf* t_guard = nullptr;

int IndexOf(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

// Appends text at *p; only async-signal-safe steps.
void Append(char** p, const char* end, const char* text) {
  while (*text && *p < end) *(*p)++ = *text++;
}

// Digits come out lowest first and are copied backwards: 255 in base 16 with minDigits 4 gives
// "00FF".
void AppendNumber(char** p, const char* end, unsigned long long value, int base, int minDigits) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0 && n < 24);
  while (n < minDigits && n < 24) digits[n++] = '0';
  while (n > 0 && *p < end) *(*p)++ = digits[--n];
}

void OnFault(int sig, siginfo_t* info, void*) {
  if (sigjmp_buf* guard = t_guard) siglongjmp(*guard, sig);

  int index = IndexOf(sig);
  char line[128];
  char* p = line;
  // One byte stays back, so the newline fits even when the text fills the line.
  const char* end = line + sizeof line - 1;
  Append(&p, end, "quillon: unhandled ");
  Append(&p, end, index >= 0 ? kNames[index] : "signal");
  Append(&p, end, " at ");
  AppendNumber(&p, end, reinterpret_cast<uintptr_t>(info->si_addr), 16, 16);
  Append(&p, end, " in thread ");
  AppendNumber(&p, end, static_cast<unsigned long long>(syscall(SYS_gettid)), 10, 1);
  *p++ = '\n';
  ssize_t ignored = write(STDERR_FILENO, line, p - line);
  (void)ignored;

  // Hand the fault on: a faulting instruction runs again and meets the
  // previous action; a signal that was sent is sent again.
  if (index >= 0) sigaction(sig, &g_previous[index], nullptr);
  if (info->si_code <= 0) raise(sig);
}

void Install() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

}  // namespace

void InstallFaultReporter() { std::call_once(g_installed, Install); }

bool RunFaultGuarded(void (*fn)(void* context), void* context) {
  InstallFaultReporter();
  sigjmp_buf guard;
  sigjmp_buf* outer = t_guard;
  // The 1 saves the signal mask: the jump leaves OnFault with its signal still blocked, and
  // restoring the mask lets a later fault be caught again.
  if (sigsetjmp(guard, 1) != 0) {
    t_guard = outer;
    return false;
  }
  t_guard = &guard;
  fn(context);
  t_guard = outer;
  return true;
}

}  // namespace platform
