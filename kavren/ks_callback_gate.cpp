// The callback gate (see ks_callback_gate.h). One table for the process:
// the machines with calls in them or a closed gate, a handful at a time.
#include "kavren/ks_callback_gate.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kavren/ks_context.h"

namespace Kavren {

namespace {

struct Gate {
  KSVirtualMachine* machine;
  int calls;
  bool closed;
};

// A context in a call, aborted when its machine's gate closes.
struct Running {
  KSVirtualMachine* machine;
  KSContext* context;
  std::thread::id thread;
};

std::mutex g_lock;
std::vector<Running> g_running;  // under g_lock
std::condition_variable g_left;
std::vector<Gate> g_gates;                         // under g_lock
thread_local std::vector<KSVirtualMachine*> t_entered;  // this thread's calls, innermost last

Gate* Find(KSVirtualMachine* machine) {
  for (Gate& gate : g_gates)
    if (gate.machine == machine) return &gate;
  return nullptr;
}

void DropIfIdle(KSVirtualMachine* machine) {
  g_gates.erase(std::remove_if(g_gates.begin(), g_gates.end(),
                               [&](const Gate& g) { return g.machine == machine && g.calls == 0 && !g.closed; }),
                g_gates.end());
}

int OwnCalls(KSVirtualMachine* machine) {
  return static_cast<int>(std::count(t_entered.begin(), t_entered.end(), machine));
}

}  // namespace

bool EnterMachineCallback(KSVirtualMachine* machine) {
  if (!machine) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  Gate* gate = Find(machine);
  if (gate && gate->closed) return false;
  if (!gate) {
    g_gates.push_back(Gate{machine, 0, false});
    gate = &g_gates.back();
  }
  ++gate->calls;
  t_entered.push_back(machine);
  return true;
}

void LeaveMachineCallback(KSVirtualMachine* machine) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (Gate* gate = Find(machine)) {
      --gate->calls;
      DropIfIdle(machine);
    }
    auto last = std::find(t_entered.rbegin(), t_entered.rend(), machine);
    if (last != t_entered.rend()) t_entered.erase(std::next(last).base());
  }
  g_left.notify_all();
}

void CloseMachineCallbacks(KSVirtualMachine* machine) {
  if (!machine) return;
  std::unique_lock<std::mutex> lock(g_lock);
  Gate* gate = Find(machine);
  if (!gate) {
    g_gates.push_back(Gate{machine, 0, true});
    gate = &g_gates.back();
  }
  gate->closed = true;
  for (const Running& running : g_running)
    if (running.machine == machine && running.thread != std::this_thread::get_id()) running.context->Abort();
  const int own = OwnCalls(machine);
  // The table may move while we wait: look the entry up each time.
  g_left.wait(lock, [&] {
    Gate* g = Find(machine);
    return !g || g->calls <= own;
  });
}

void OpenMachineCallbacks(KSVirtualMachine* machine) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (Gate* gate = Find(machine)) {
    gate->closed = false;
    DropIfIdle(machine);
  }
}

KSAbortOnClose::KSAbortOnClose(KSVirtualMachine* machine, KSContext* context) : m_pContext(context) {
  if (!machine || !context) {
    m_pContext = nullptr;
    return;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_running.push_back(Running{machine, context, std::this_thread::get_id()});
  // A gate closed since the call passed it: the call ends at once.
  if (Gate* gate = Find(machine); gate && gate->closed) context->Abort();
}

KSAbortOnClose::~KSAbortOnClose() {
  if (!m_pContext) return;
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto it = g_running.rbegin(); it != g_running.rend(); ++it) {
    if (it->context == m_pContext && it->thread == std::this_thread::get_id()) {
      g_running.erase(std::next(it).base());
      break;
    }
  }
}

}  // namespace Kavren
