// SceneCustomItem's keyword constructor: the script-built item around the
// script object under construction, owned by it through a new holder.
#include "vantor/bindings/scene/vantor_scene_custom_item.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

// The receiver as the script object itself, checked before the keyword is
// read; the item takes a reference of the script object's and gives it
// back at once (it keeps a plain pointer). The holder owns the item
// through its item part, the part its own casts answer with.
void Quillon4_SceneCustomItem_init_1(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  if (!self) {
    ThrowNull(context);
    return;
  }
  const LString keyword = arguments.NextString();
  LPtr<LObject>::AddRef(self.Ptr());
  auto* item = new S3DSceneCustomItem(context.m_pVM, self.Ptr(), keyword.c_str());
  if (!item) LPtr<LObject>::Release(self.Ptr());
  AttachOwnedTo(*self, item ? static_cast<MirelGL::S3DScene::Item*>(item) : nullptr);
}

}  // namespace Vantor::Binding
