// Bindings' references let go with their machine.
#include "vantor/bindings/vantor_machine_binding.h"

#include <vector>

#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

std::mutex& ListMutex() {
  // Built on first use, so a call during static initialization finds it ready.
  static std::mutex mutex;
  return mutex;
}
std::list<std::shared_ptr<LMachineBinding>>& Listed() {
  static std::list<std::shared_ptr<LMachineBinding>> list;
  return list;
}

// The variable exists to run the registration at static initialization; its value is not read
// here.
[[maybe_unused]] const bool g_releaseHook = LVirtualMachine::AddReleaseHook(LMachineBinding::ReleaseBindingsOf);

}  // namespace

std::shared_ptr<LMachineBinding> LMachineBinding::Bind(LVirtualMachine* machine, LetGo letGo) {
  auto binding = std::make_shared<LMachineBinding>();
  if (!machine) return binding;
  binding->m_machine = machine;
  binding->m_letGo = std::move(letGo);
  std::lock_guard<std::mutex> lock(ListMutex());
  // The list shares ownership: a listed binding lives on until Unbind or its machine's release,
  // even when the caller drops it.
  binding->m_where = Listed().insert(Listed().end(), binding);
  binding->m_listed = true;
  return binding;
}

void LMachineBinding::Unbind() {
  {
    std::lock_guard<std::mutex> lock(ListMutex());
    // m_where is valid only while m_listed is set; ReleaseBindingsOf clears the flag as it erases,
    // so nothing is erased twice.
    if (m_listed) Listed().erase(m_where);
    m_listed = false;
  }
  // Waits for a let-go running on another thread; being recursive, it also lets that function call
  // Unbind itself.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_letGo = nullptr;
}

void LMachineBinding::ReleaseBindingsOf(LVirtualMachine* machine) {
  // A let-go function may end other holders (a class's last reference):
  // the list is walked again until none of the machine is left.
  for (;;) {
    std::vector<std::shared_ptr<LMachineBinding>> batch;
    {
      std::lock_guard<std::mutex> lock(ListMutex());
      auto& list = Listed();
      for (auto it = list.begin(); it != list.end();) {
        if ((*it)->m_machine != machine) {
          ++it;
          continue;
        }
        (*it)->m_listed = false;
        // The batch keeps the binding alive after the list's reference goes.
        batch.push_back(*it);
        it = list.erase(it);
      }
    }
    if (batch.empty()) return;
    for (auto& binding : batch) {
      std::lock_guard<std::recursive_mutex> lock(binding->m_mutex);
      // Moved out before it runs, so a nested Unbind clears an empty member and not the running
      // function.
      LetGo letGo = std::move(binding->m_letGo);
      binding->m_letGo = nullptr;
      if (letGo) letGo();
    }
  }
}

size_t LMachineBinding::CountBindingsOf(const LVirtualMachine* machine) {
  std::lock_guard<std::mutex> lock(ListMutex());
  size_t count = 0;
  for (const auto& binding : Listed()) count += binding->m_machine == machine;
  return count;
}

}  // namespace Vantor
