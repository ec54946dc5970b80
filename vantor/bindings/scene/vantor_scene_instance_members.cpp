// The scene script instance's Vantor member table, installed into the
// instance's library when the bindings are linked.
#include "vantor/bindings/scene/vantor_scene_instance_members.h"

#include <string>

namespace Vantor {

SceneInstanceMembers::SceneInstanceMembers(MirelGL::S3DSceneScriptInstance& owner, LVirtualMachine* machine,
                                           LObject* object)
    : m_owner(owner) {
  Bind(machine, object);
}

MirelGL::S3DSceneComposer::SpaceSerializer* SceneInstanceMembers::GetComposition() { return m_owner.GetComposition(); }

bool SceneInstanceMembers::IsOwnersKey(const char16_t* key) {
  const std::u16string wanted(key ? key : u"");
  for (uint32_t i = 0; i < m_owner.GetFirstMemberRow(); ++i) {
    const char16_t* own = m_owner.GetPropertyKey(i);
    if (own && wanted == own) return true;
  }
  return false;
}

namespace {

MirelGL::S3DSceneScriptInstance::VantorMembers* MakeMembers(MirelGL::S3DSceneScriptInstance& owner,
                                                            LVirtualMachine* machine, LObject* object) {
  if (!machine || !object) return nullptr;
  return new SceneInstanceMembers(owner, machine, object);
}

// The bindings are one object library: this record is linked wherever
// they are, and sets the maker before main.
[[maybe_unused]] const bool g_installed = (MirelGL::S3DSceneScriptInstance::SetVantorMembersMaker(&MakeMembers), true);

}  // namespace

}  // namespace Vantor
