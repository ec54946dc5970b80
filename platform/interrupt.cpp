/*
 * Installs one handler for three signals, keeps the previous handling for restoring, and lets
 * callers poll an atomic holding the signal number.
 */
#include "platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previous[3];
std::atomic<int> g_received{0};
bool g_caught = false;

// The exchange succeeds only while g_received is 0, so SIGINT followed by SIGTERM leaves SIGINT.
void OnSignal(int number) {
  int none = 0;
  g_received.compare_exchange_strong(none, number);
}

}  // namespace

void CatchInterrupts() {
  // A second pass would save OnSignal itself as the previous handling.
  if (g_caught) return;
  g_received = 0;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  g_caught = true;
}

void ReleaseInterrupts() {
  if (!g_caught) return;
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_caught = false;
}

int InterruptReceived() { return g_received; }

}  // namespace platform
