// SceneCustomController, SceneController, ScenePoseController and
// SceneMeshController, SceneSprite and SceneMultiModel: the controller
// constructors build the script-built controller around the script object
// under construction; the flag words; the owner item and edit mode of any
// controller; the two plain constructors.
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using Controller = MirelGL::S3DSceneComposer::Controller;

namespace {

// The "<init>_1" form: the receiver as the script object itself (checked
// before the keyword is read), then the keyword; the controller owned by
// the script object through a new holder. The controller takes a
// reference of the script object's and gives it back at once: it keeps
// only a plain pointer.
template <class T>
void ConstructController(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  if (!self) {
    ThrowNull(context);
    return;
  }
  const LString keyword = arguments.NextString();
  LPtr<LObject>::AddRef(self.Ptr());
  auto* controller = new T(context.m_pVM, self.Ptr(), keyword.c_str());
  if (!controller) LPtr<LObject>::Release(self.Ptr());
  AttachOwnedTo(*self, controller ? static_cast<Controller*>(controller) : nullptr);
}

// The two modify methods: (v AND NOT clear) OR set, missing masks 0.
template <uint32_t (SceneCustomController::*Modify)(uint32_t, uint32_t)>
void ModifyWord(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<SceneCustomController> controller = ResolveThis<SceneCustomController>(arguments);
  if (!controller) return;
  const uint32_t set = uint32_t(arguments.NextInt32());
  const uint32_t clear = uint32_t(arguments.NextInt32());
  ReturnInteger(context, (controller.object->*Modify)(set, clear));
}

}  // namespace

void Quillon4_SceneCustomController_init_1(LContext& context) { ConstructController<SceneCustomController>(context); }
void Quillon4_ScenePoseController_init_1(LContext& context) { ConstructController<ScenePoseController>(context); }
void Quillon4_SceneMeshController_init_1(LContext& context) { ConstructController<SceneMeshController>(context); }

void Quillon4_SceneCustomController_getBehaviorFlags(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Controller> controller = ResolveThis<Controller>(arguments);
  if (controller) ReturnInteger(context, controller.object->GetControllerFlags());
}

void Quillon4_SceneCustomController_getRenderEventClasses(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Controller> controller = ResolveThis<Controller>(arguments);
  if (controller) ReturnInteger(context, controller.object->GetRenderRequest());
}

void Quillon4_SceneCustomController_modifyBehaviorFlags(LContext& context) {
  ModifyWord<&SceneCustomController::ModifyBehaviorFlags>(context);
}

void Quillon4_SceneCustomController_modifyRenderEventClasses(LContext& context) {
  ModifyWord<&SceneCustomController::ModifyRenderEventClasses>(context);
}

void Quillon4_SceneController_getOwnerItem(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Controller> controller = ResolveThis<Controller>(arguments);
  if (!controller) return;
  MirelGL::S3DSceneComposer::ItemSerializer* owner = controller.object->GetOwnerSerializer();
  ReturnEngineObject(context, u"Quillon4.SceneItem",
                     owner ? static_cast<MirelGL::S3DSceneComposer::Parameter*>(owner) : nullptr);
}

void Quillon4_SceneController_isEditMode(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Controller> controller = ResolveThis<Controller>(arguments);
  if (!controller) return;
  auto* composition = dynamic_cast<MirelGL::S3DSceneComposer::Composition*>(controller.object->GetComposition());
  ReturnBoolean(context, composition && composition->IsEditMode());
}

// The scene sprite is held through its sprite part, which its casts to
// both the sprite and the scene classes start from.
void Quillon4_SceneSprite_init(LContext& context) {
  LNativeArguments arguments(context);
  auto* sprite = new MirelGL::S3DSceneSprite;
  auto* holder = sprite ? new MSystem::SSmartObject(static_cast<MirelGL::MGLSpriteMultiView*>(sprite)) : nullptr;
  if (!holder) delete sprite;
  AttachThis(arguments, holder);
}

// The multi-model item is held through its scene parameter part.
void Quillon4_SceneMultiModel_init(LContext& context) {
  LNativeArguments arguments(context);
  auto* item = new MirelGL::S3DMultiModelSerializer;
  auto* holder = item ? new MSystem::SSmartObject(static_cast<MirelGL::S3DSceneComposer::Parameter*>(item)) : nullptr;
  if (!holder) delete item;
  AttachThis(arguments, holder);
}

}  // namespace Vantor::Binding
