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
// - A registration or plug-in entry is made only once every argument it
//   needs is there: a missing class or create function raises
//   NullPointerException and changes nothing.
#include <cstring>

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

using Register = void (S3DCompositionManager::*)(const char16_t* keyword, S3DCompositionManager::ItemCreator* creator);

// setItemClass and setControllerClass: the type name, then the class.
void RegisterClass(LContext& context, Register registerCreator) {
  LNativeArguments arguments(context);
  Resolved<S3DCompositionManager> manager = ResolveThis<S3DCompositionManager>(arguments);
  if (!manager) return;
  const LString name = arguments.NextString();
  LPtr<LClass> cls = arguments.NextObjectAs<LClass>();
  if (!cls) {
    ThrowNull(context);
    return;
  }
  // The registry owns the creator and deletes one it replaces.
  auto* creator = new LSceneItemCreator(cls.Ptr());
  if (creator) (manager.object->*registerCreator)(name.c_str(), creator);
}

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
  S3DCompositionManager* manager = ConstructThis<S3DCompositionManager>(arguments);
  if (manager) manager->InitializeScripts(nullptr, nullptr, 0, context.m_pVM);
}

void Quillon4_SceneManager_startScene(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DCompositionManager> manager = ResolveThis<S3DCompositionManager>(arguments);
  if (!manager) return;
  LPtr<LObject> script(arguments.NextObject());
  if (!script) {
    ThrowNull(context);
    return;
  }
  uint8_t record[kSceneContextBytes] = {};
  ReadSceneContext(*script, record);
  KeepOnlySceneSprites(record);
  manager->StartScene(record);
}

void Quillon4_SceneManager_endScene(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DCompositionManager> manager = ResolveThis<S3DCompositionManager>(arguments);
  if (manager) manager->EndScene();
}

void Quillon4_SceneManager_getSceneInfo(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DCompositionManager> manager = ResolveThis<S3DCompositionManager>(arguments);
  if (!manager) return;
  uint8_t record[kSceneContextBytes];
  if (!manager->GetSceneContext(record)) {
    ReturnNull(context);
    return;
  }
  LVirtualMachine* machine = context.m_pVM;
  ReturnStructure(context, kContextPath, [&](LObject& out) { WriteSceneContext(machine, out, record); });
}

void Quillon4_SceneManager_getVantor(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DCompositionManager> manager = ResolveThis<S3DCompositionManager>(arguments);
  if (!manager) return;
  LVirtualMachine* machine = manager->GetVantorMachine().get();
  if (!machine) {
    ReturnNull(context);
    return;
  }
  // The machine is a script object of its own: the result counts it.
  LPtr<LObject>::AddRef(machine);
  context.rval = LValue(static_cast<LObject*>(machine));
}

void Quillon4_SceneManager_setItemClass(LContext& context) {
  RegisterClass(context, &S3DCompositionManager::RegisterItemCreator);
}

void Quillon4_SceneManager_setControllerClass(LContext& context) {
  RegisterClass(context, &S3DCompositionManager::RegisterControllerCreator);
}

void Quillon4_SceneManager_addPluginMenu(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<S3DCompositionManager> manager = ResolveThis<S3DCompositionManager>(arguments);
  if (!manager) return;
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
  if (manager->AddPluginDescriptor(static_cast<MirelGL::S3DSceneComposerDynamicPlugin::Descriptor*>(descriptor)) != 0)
    delete descriptor;
}

}  // namespace Vantor::Binding
