// SceneManager: a composition manager made by a script (its own machine
// made from the caller's), the manager creating objects on this thread,
// script classes registered as item and controller types, plug-in menu
// entries run by script functions, and the scene context handed to the
// plug-ins at the start of a scene.
//
// Invariants:
// - A manager made by "<init>" is owned through the script object's holder;
//   getCurrent and getSceneInfo hand out objects that only refer.
// - The scene context record is the manager's 128 bytes: its head holds
//   the four engine objects (never a script-visible block), the rest zero.
//   A "scene" that is no scene sprite is stored as none, as any member of
//   another class is.
// - The record holds plain pointers, so the objects of a context started
//   here are watched while the scene runs: getSceneInfo hands a member that
//   died meanwhile out as none, never the dead object. The watch goes at
//   endScene, at the next start and with a manager made here.
// - A registration or plug-in entry is made only once every argument it
//   needs is there: a missing class or create function raises
//   NullPointerException and changes nothing.
// - The methods open through the generated openings with no lock of the
//   binding's (the Kavren manager has no members to agree with); a scene's
//   start and end run the plug-ins' scripts, which take what they need.
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/s3d_scene_composer_plugin.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "vantor/bindings/scene/vantor_scene_item_creator.h"
#include "vantor/bindings/scene/vantor_scene_plugin_descriptor.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_virtual_machine.h"

#include "openings/quillon4_SceneManager.h"

namespace Vantor::Binding {

using MirelGL::S3DCompositionManager;
using Structure::kSceneContextBytes;

static_assert(S3DCompositionManager::kSceneContextSize == kSceneContextBytes,
              "the manager keeps the whole scene context record");

namespace {

constexpr const char16_t* kManagerPath = u"Quillon4.SceneManager";
constexpr const char16_t* kContextPath = u"Quillon4.SceneManager.Context";
// Where the head of the record keeps the scene sprite.
constexpr size_t kSceneOffset = 16;
// The head's four members: the context's element names at their offsets.
constexpr struct {
  const char16_t* name;
  size_t offset;
} kMembers[] = {{u"composer", 0}, {u"window", 8}, {u"scene", kSceneOffset}, {u"input", 24}};
constexpr size_t kMemberCount = sizeof kMembers / sizeof kMembers[0];

// The engine objects of a context a script started a manager's scene
// with: each member's record value and the object it came from. The
// references live in the list's own nodes, outside the engine heaps, so a
// watch that outlives its manager (an engine caller's, dropped without an
// end) holds no engine block until the next call prunes it.
struct Watch {
  MSystem::SSyncReference manager;
  uint64_t values[kMemberCount] = {};
  MSystem::SSyncReference members[kMemberCount];
};
std::mutex& WatchMutex() {
  static std::mutex mutex;
  return mutex;
}
std::list<Watch>& Watches() {
  static std::list<Watch> list;
  return list;
}

// Drops the watch of manager and those of dead managers. Under WatchMutex.
void ForgetLocked(const MSystem::SObject* manager) {
  Watches().remove_if([&](const Watch& watch) {
    const MSystem::SObject* target = watch.manager.GetTarget();
    return !target || target == manager;
  });
}
void Forget(const MSystem::SObject* manager) {
  std::lock_guard<std::mutex> hold(WatchMutex());
  ForgetLocked(manager);
}

// Watches the members of script that record holds, for manager.
void WatchContext(S3DCompositionManager* manager, LObject& script, const uint8_t* record) {
  std::lock_guard<std::mutex> hold(WatchMutex());
  ForgetLocked(manager);
  Watch& watch = Watches().emplace_back();
  watch.manager.SetReference(manager);
  for (size_t i = 0; i < kMemberCount; i++) {
    std::memcpy(&watch.values[i], record + kMembers[i].offset, sizeof watch.values[i]);
    std::shared_ptr<LReference> reference = ReferenceOfNative(&script, kMembers[i].name);
    MSystem::SObject* target = reference ? reference->GetTarget() : nullptr;
    if (watch.values[i] && target) watch.members[i].SetReference(target);
  }
}

// Clears the members of record that manager's watch saw die.
void ClearDeadMembers(const S3DCompositionManager* manager, uint8_t* record) {
  std::lock_guard<std::mutex> hold(WatchMutex());
  for (const Watch& watch : Watches()) {
    if (watch.manager.GetTarget() != manager) continue;
    for (size_t i = 0; i < kMemberCount; i++) {
      uint64_t value;
      std::memcpy(&value, record + kMembers[i].offset, sizeof value);
      // A member of another start (an engine caller's) is not ours to judge.
      if (!value || value != watch.values[i]) continue;
      if (!watch.members[i].GetTarget()) std::memset(record + kMembers[i].offset, 0, sizeof value);
    }
  }
}

// The holder of a manager made here: its watch goes before it.
class ManagerHolder : public MSystem::SSmartObject {
 public:
  explicit ManagerHolder(S3DCompositionManager* manager) : MSystem::SSmartObject(manager) {}
  ~ManagerHolder() override {
    ZSLObject* manager = DetachObject();
    Forget(static_cast<S3DCompositionManager*>(manager));
    delete manager;
  }
};

// The record's scene, kept only when it is a scene sprite.
void KeepOnlySceneSprites(uint8_t* record) {
  MirelGL::MGLSprite* scene = nullptr;
  std::memcpy(&scene, record + kSceneOffset, sizeof scene);
  if (scene && !scene->DynamicCast(&MirelGL::S3DSceneSprite::m_RuntimeClass)) std::memset(record + kSceneOffset, 0, sizeof scene);
}

}  // namespace

void Quillon4_SceneManager_getCurrent(LContext& context) {
  ReturnEngineObject(context, kManagerPath, S3DCompositionManager::GetCurrentManager());
}

void Quillon4_SceneManager_init(LContext& context) {
  LNativeArguments arguments(context);
  // The manager's machine starts from the caller's: scene scripts see the
  // calling program's classes and natives.
  // As ConstructThis, with the holder that drops the manager's watch.
  auto* manager = new S3DCompositionManager;
  auto* holder = manager ? new ManagerHolder(manager) : nullptr;
  if (!holder) {
    delete manager;
    manager = nullptr;
  }
  if (!AttachThis(arguments, holder)) return;
  // The calling machine is not counted: a manager in one of its globals
  // would keep it alive. Its release takes the manager's machine with it.
  if (manager) manager->InitializeScripts(nullptr, nullptr, 0, context.m_pVM, false);
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::SceneManagerBody {

namespace {

using Register = void (S3DCompositionManager::*)(const char16_t* keyword, S3DCompositionManager::ItemCreator* creator);

// setItemClass and setControllerClass: the type name, then the class.
void RegisterClass(LContext& context, Self& manager, LNativeArguments& arguments, Register registerCreator) {
  const LString name = arguments.NextString();
  LPtr<LClass> cls = arguments.NextObjectAs<LClass>();
  if (!cls) {
    ThrowNull(context);
    return;
  }
  // The registry owns the creator and deletes one it replaces.
  auto* creator = new LSceneItemCreator(cls.Ptr());
  if (creator) (manager.*registerCreator)(name.c_str(), creator);
}

}  // namespace

// Reads its context itself: a structure of the script's (no generated read
// takes one).
void startScene(LContext& context, Self& manager, LNativeArguments& arguments) {
  LPtr<LObject> script(arguments.NextObject());
  if (!script) {
    ThrowNull(context);
    return;
  }
  uint8_t record[kSceneContextBytes] = {};
  ReadSceneContext(*script, record);
  KeepOnlySceneSprites(record);
  WatchContext(&manager, *script, record);
  manager.StartScene(record);
}

void endScene(LContext&, Self& manager) {
  manager.EndScene();
  Forget(&manager);
}

void getSceneInfo(LContext& context, Self& manager) {
  uint8_t record[kSceneContextBytes];
  if (!manager.GetSceneContext(record)) {
    ReturnNull(context);
    return;
  }
  ClearDeadMembers(&manager, record);
  LVirtualMachine* machine = context.m_pVM;
  ReturnStructure(context, kContextPath, [&](LObject& out) { WriteSceneContext(machine, out, record); });
}

void getVantor(LContext& context, Self& manager) {
  LVirtualMachine* machine = manager.GetVantorMachine().get();
  if (!machine) {
    ReturnNull(context);
    return;
  }
  // The machine is a script object of its own: the result counts it.
  LPtr<LObject>::AddRef(machine);
  context.rval = LValue(static_cast<LObject*>(machine));
}

// Reads its class itself (no generated read takes a class).
void setItemClass(LContext& context, Self& manager, LNativeArguments& arguments) {
  RegisterClass(context, manager, arguments, &S3DCompositionManager::RegisterItemCreator);
}

void setControllerClass(LContext& context, Self& manager, LNativeArguments& arguments) {
  RegisterClass(context, manager, arguments, &S3DCompositionManager::RegisterControllerCreator);
}

// Reads its functions itself (no generated read takes a function).
void addPluginMenu(LContext& context, Self& manager, LNativeArguments& arguments) {
  const int32_t identifier = arguments.NextInt32();
  const LString first = arguments.NextString();
  const LString second = arguments.NextString();
  LPtr<LFunctionObj> create = arguments.NextFunction();
  LPtr<LFunctionObj> apply = arguments.NextFunction();
  if (!create) {
    ThrowNull(context);
    return;
  }
  // The descriptor takes one reference to each function.
  LPtr<LFunctionObj>::AddRef(create.Ptr());
  LPtr<LFunctionObj>::AddRef(apply.Ptr());
  auto* descriptor =
      new LScenePluginDescriptor({identifier, first.c_str(), second.c_str(), create.Ptr(), apply.Ptr()});
  // A descriptor the manager's plug-in did not take stays with us.
  if (manager.AddPluginDescriptor(static_cast<MirelGL::S3DSceneComposerDynamicPlugin::Descriptor*>(descriptor)) != 0)
    delete descriptor;
}

}  // namespace Vantor::Binding::SceneManagerBody
