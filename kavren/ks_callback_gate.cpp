// The callback gate (see ks_callback_gate.h). One table for the process:
// the machines with calls in them or a closed gate, a handful at a time.
#include "kavren/ks_callback_gate.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Kavren {

namespace {

struct Gate {
  KSVirtualMachine* machine;
  int calls;
  bool closed;
};

std::mutex g_lock;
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

}  // namespace Kavren
