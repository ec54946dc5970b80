// LMachineBinding: what a binding keeps on a script machine's behalf for the
// engine's later use (a class registered as an item type, a plug-in menu
// entry's functions), listed by machine and let go when that machine is
// released, while its classes still live. The engine may keep the holder
// (a creator, a descriptor) long after: it then finds nothing to run.
//
// Invariants:
// - The let-go function runs at most once, under the binding's lock, and
//   never after Unbind returned: the owner calls Unbind first in its end,
//   then drops what is left itself.
// - A use of the references holds the lock (recursive: a use may nest, or
//   end its owner), so a machine released on another thread waits for it.
#pragma once
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace Vantor {

class LVirtualMachine;

class LMachineBinding {
 public:
  using LetGo = std::function<void()>;
  // Listed under machine; null: never let go early (letGo not kept).
  static std::shared_ptr<LMachineBinding> Bind(LVirtualMachine* machine, LetGo letGo);
  LMachineBinding() = default;
  LMachineBinding(const LMachineBinding&) = delete;
  LMachineBinding& operator=(const LMachineBinding&) = delete;

  // Unlisted, the let-go function forgotten (a running one waited for).
  void Unbind();
  std::recursive_mutex& Lock() { return m_mutex; }

  // Every binding of machine lets go (the runtime's release hook).
  static void ReleaseBindingsOf(LVirtualMachine* machine);
  // Bindings listed under machine (for tests).
  static size_t CountBindingsOf(const LVirtualMachine* machine);

 private:
  std::recursive_mutex m_mutex;
  LetGo m_letGo;  // under m_mutex
  LVirtualMachine* m_machine = nullptr;
  bool m_listed = false;  // under the list's lock
  std::list<std::shared_ptr<LMachineBinding>>::iterator m_where;
};

}  // namespace Vantor
