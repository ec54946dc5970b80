// The gate of the calls engine threads make into a machine (the sprite
// listeners and timers call scripts from the UI thread). Every such call
// passes the gate for its whole length. A reset closes its machine's gate
// first and waits for the calls in progress to leave, so no script runs on
// another thread while the machine is torn down; calls that come later are
// refused until the reset has ended.
//
// Invariants: a machine has an entry only while calls are in it or its
// gate is closed; a thread's own calls (a reset made from inside one) are
// not waited for, so a thread never waits for itself.
#pragma once

namespace Kavren {

class KSVirtualMachine;

// True: the call may run and must leave with LeaveMachineCallback. False:
// the machine's reset has begun, the call must not run.
bool EnterMachineCallback(KSVirtualMachine* machine);
void LeaveMachineCallback(KSVirtualMachine* machine);

// Closes the gate and waits until only this thread's own calls remain;
// OpenMachineCallbacks opens it again.
void CloseMachineCallbacks(KSVirtualMachine* machine);
void OpenMachineCallbacks(KSVirtualMachine* machine);

// A context running a call that passed the gate, for a scope inside it:
// closing the gate (a reset) aborts it, so a callback that never returns
// (a script loop on the UI or render thread) does not keep the reset
// waiting for good. A thread's own calls are not aborted.
class KSContext;
class KSAbortOnClose {
 public:
  KSAbortOnClose(KSVirtualMachine* machine, KSContext* context);
  ~KSAbortOnClose();
  KSAbortOnClose(const KSAbortOnClose&) = delete;
  KSAbortOnClose& operator=(const KSAbortOnClose&) = delete;

 private:
  KSContext* m_pContext;
};

// One call through the gate for a scope.
class KSMachineCallback {
 public:
  explicit KSMachineCallback(KSVirtualMachine* machine)
      : m_pMachine(machine), m_bEntered(machine && EnterMachineCallback(machine)) {}
  ~KSMachineCallback() {
    if (m_bEntered) LeaveMachineCallback(m_pMachine);
  }
  KSMachineCallback(const KSMachineCallback&) = delete;
  KSMachineCallback& operator=(const KSMachineCallback&) = delete;
  bool Entered() const { return m_bEntered; }

 private:
  KSVirtualMachine* m_pMachine;
  bool m_bEntered;
};

}  // namespace Kavren
