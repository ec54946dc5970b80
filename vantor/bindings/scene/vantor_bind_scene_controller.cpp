// SceneCustomController, SceneController, ScenePoseController and
// SceneMeshController, SceneSprite and SceneMultiModel: the controller
// constructors build the script-built controller around the script object
// under construction; the flag words; the owner item and edit mode of any
// controller; the two plain constructors. The methods open through the
// generated openings, under the scene call lock.
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

#include "openings/quillon4_SceneController.h"
#include "openings/quillon4_SceneCustomController.h"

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

}  // namespace

void Quillon4_SceneCustomController_init_1(LContext& context) { ConstructController<SceneCustomController>(context); }
void Quillon4_ScenePoseController_init_1(LContext& context) { ConstructController<ScenePoseController>(context); }
void Quillon4_SceneMeshController_init_1(LContext& context) { ConstructController<SceneMeshController>(context); }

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

namespace Vantor::Binding::SceneCustomControllerBody {

int64_t getBehaviorFlags(LContext&, Controller& controller) { return controller.GetControllerFlags(); }

int64_t getRenderEventClasses(LContext&, Controller& controller) { return controller.GetRenderRequest(); }

// The two modify methods: (v AND NOT clear) OR set, missing masks 0.
int64_t modifyBehaviorFlags(LContext&, Self& controller, int32_t set, int32_t clear) {
  return controller.ModifyBehaviorFlags(uint32_t(set), uint32_t(clear));
}

int64_t modifyRenderEventClasses(LContext&, Self& controller, int32_t set, int32_t clear) {
  return controller.ModifyRenderEventClasses(uint32_t(set), uint32_t(clear));
}

}  // namespace Vantor::Binding::SceneCustomControllerBody

namespace Vantor::Binding::SceneControllerBody {

void getOwnerItem(LContext& context, Self& controller) {
  MirelGL::S3DSceneComposer::ItemSerializer* owner = controller.GetOwnerSerializer();
  ReturnEngineObject(context, u"Quillon4.SceneItem",
                     owner ? static_cast<MirelGL::S3DSceneComposer::Parameter*>(owner) : nullptr);
}

bool isEditMode(LContext&, Self& controller) {
  auto* composition = dynamic_cast<MirelGL::S3DSceneComposer::Composition*>(controller.GetComposition());
  return composition && composition->IsEditMode();
}

}  // namespace Vantor::Binding::SceneControllerBody
