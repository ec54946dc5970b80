// Compositions' user objects let go with their machine.
#include "vantor/bindings/scene/vantor_scene_user_object.h"

#include <list>
#include <memory>
#include <mutex>

#include "system/s_object.h"
#include "vantor/bindings/vantor_machine_binding.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_script_object.h"

namespace Vantor::Binding {

namespace {

using Composition = MirelGL::S3DSceneComposer::Composition;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;

// A user object handed to a composition: the composition watched (it may
// die first), the object by identity only (the composition counts it).
// The nodes live outside the engine heaps.
struct Given {
  MSystem::SSyncReference composition;
  const LObject* object = nullptr;
  std::shared_ptr<LMachineBinding> binding;
};
std::mutex& GivenMutex() {
  static std::mutex mutex;
  return mutex;
}
std::list<Given>& GivenList() {
  static std::list<Given> list;
  return list;
}

Composition* CompositionOf(const MSystem::SSyncReference& reference) {
  MSystem::SObject* target = reference.GetTarget();
  return target ? dynamic_cast<Composition*>(target) : nullptr;
}

// Drops the nodes whose composition died or holds another object, and
// the one of composition. Under GivenMutex; the nodes' bindings are
// handed out, to be unbound outside the lock.
void PruneLocked(const Composition* composition, std::list<Given>& dropped) {
  auto& list = GivenList();
  for (auto it = list.begin(); it != list.end();) {
    Composition* held = CompositionOf(it->composition);
    const bool stale = !held || held == composition || held->GetUserObject().Ptr() != it->object;
    auto next = std::next(it);
    if (stale) dropped.splice(dropped.end(), list, it);
    it = next;
  }
}

}  // namespace

void SetScriptUserObject(Composition* composition, LObject* object) {
  if (!composition || !object) return;
  std::list<Given> dropped;
  {
    std::lock_guard<std::mutex> lock(GivenMutex());
    PruneLocked(composition, dropped);
  }
  for (Given& given : dropped) given.binding->Unbind();
  dropped.clear();
  // The composition adopts one reference of its own.
  LPtr<LObject>::AddRef(object);
  composition->SetUserObject(object);

  LVirtualMachine* machine = object->m_class ? object->m_class->GetMachine() : nullptr;
  if (!machine) return;
  std::lock_guard<std::mutex> lock(GivenMutex());
  Given& given = GivenList().emplace_back();
  given.composition.SetReference(static_cast<Item*>(composition));
  given.object = object;
  Given* node = &given;
  given.binding = LMachineBinding::Bind(machine, [node] {
    // Under the binding's lock, at the machine's release: the node is
    // still listed (Unbind comes before its removal).
    Composition* held;
    {
      std::lock_guard<std::mutex> hold(GivenMutex());
      held = CompositionOf(node->composition);
      if (held && held->GetUserObject().Ptr() != node->object) held = nullptr;
    }
    // Letting the object go may end the composition itself.
    if (held) held->SetUserObject(static_cast<LObject*>(nullptr));
  });
}

}  // namespace Vantor::Binding
